#pragma once

#include "Performance/Signposts.h"

#include <QUuid>

#include <optional>

namespace hv {

//! Times the "ringPresented" interval of the shown ring: from its arrival to where the user sees it. A window that
//! will draw the ring says so as the ring is shown (`expectDrawn`), and the interval ends with the first frame that
//! shows the ring fully (`drawn`); with no such window it ends once the desktop has taken the notification
//! (`notified`), the only place the ring then shows. A ring that leaves first ends it too, so none stays open.
class RingOnScreenTiming
{
public:
    explicit RingOnScreenTiming(const Signposter &signposter = Signposts::rings());
    ~RingOnScreenTiming();
    RingOnScreenTiming(const RingOnScreenTiming &) = delete;
    RingOnScreenTiming &operator=(const RingOnScreenTiming &) = delete;

    //! The ring of `attempt` was shown; an interval still open for another ring ends first.
    void begin(const QUuid &attempt);
    //! A window will draw the shown ring of `attempt`.
    void expectDrawn(const QUuid &attempt);
    //! A window finished presenting the first frame with the ring of `attempt` fully shown.
    void drawn(const QUuid &attempt);
    //! The desktop took (or refused) the ring's notification.
    void notified(const QUuid &attempt);
    //! The ring of `attempt` is no longer shown.
    void left(const QUuid &attempt);

    //! The attempt whose interval is open, if any.
    std::optional<QUuid> openAttempt() const;

private:
    struct Open
    {
        QUuid attempt;
        SignpostInterval interval;
        bool drawnExpected = false;
    };

    void end();

    const Signposter &m_signposter;
    std::optional<Open> m_open;
};

} // namespace hv
