#pragma once

#include "Features/PartySession/PartySessionViews.h"

#include <QObject>
#include <QSizeF>
#include <qqmlintegration.h>

namespace hv::partysession {

//! The stage of the in-call screen as its views measure it (its size and the bottom chrome's height), and whether
//! the viewer hid the chrome over it with a tap on the call. The screen lays its tiles out from it, and hears of
//! each real change through `changed`. Main thread only.
class SessionStage : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Part of the in-call screen")

public:
    explicit SessionStage(QObject *parent = nullptr);

    QSizeF size() const { return m_size; }
    //! The bottom chrome's measured height; the default 88 while no chrome is shown.
    double bottomChromeHeight() const { return m_bottomChromeHeight; }
    bool isChromeHidden() const { return m_chromeHidden; }

    Q_INVOKABLE void setSize(double width, double height);
    Q_INVOKABLE void setBottomChromeHeight(double height);
    //! A tap on the call hides or shows the chrome; while the game stage shows, the chrome stays.
    Q_INVOKABLE void toggleChrome();

    //! Whether the game stage shows now, as the screen last worked it out.
    void setGameStageShown(bool shown) { m_gameStageShown = shown; }
    //! Brings hidden chrome back, so that what it says can be read.
    void showChrome();

Q_SIGNALS:
    void changed();

private:
    QSizeF m_size;
    double m_bottomChromeHeight = SessionGrid::kDefaultBottomChromeHeight;
    bool m_chromeHidden = false;
    bool m_gameStageShown = false;
};

} // namespace hv::partysession
