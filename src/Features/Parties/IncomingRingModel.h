#pragma once

#include "CoreModels/RingRecords.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

#include <optional>

class QQuickItem;

namespace hv {

class IncomingRings;

//! What the incoming-ring overlay and banner show of the ring on screen, and the user's Join and Decline made
//! there (the in-app answer and decline). The words of the last ring stay after it leaves, so that the views
//! can fade it out; `present` says whether one is shown.
class IncomingRingModel final : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Built over the signed-in user's rings")
    Q_PROPERTY(bool present READ isPresent NOTIFY presentChanged)
    Q_PROPERTY(QString callerName READ callerName NOTIFY ringChanged)
    Q_PROPERTY(QString overlaySubtitle READ overlaySubtitle NOTIFY ringChanged)
    Q_PROPERTY(QString bannerSubtitle READ bannerSubtitle NOTIFY ringChanged)
    Q_PROPERTY(QString acceptLabel READ acceptLabel NOTIFY ringChanged)
    Q_PROPERTY(QString declineLabel READ declineLabel NOTIFY ringChanged)
    Q_PROPERTY(QString acceptHint READ acceptHint CONSTANT)
    Q_PROPERTY(QString declineHint READ declineHint CONSTANT)

public:
    //! `rings` must outlive the model or be a QObject that it outlives safely (it is watched).
    explicit IncomingRingModel(IncomingRings *rings, QObject *parent = nullptr);

    bool isPresent() const { return m_present; }
    //! A ring shown now has reached its window's screen whole (its entrance over) and waits there for the user's
    //! answer: until it is answered in the window or none is shown.
    bool awaitsAnswer() const { return m_awaitsAnswer; }
    QString callerName() const { return m_ring.callerDisplayName; }
    QString overlaySubtitle() const;
    QString bannerSubtitle() const;
    //! The banner's accessible names of its two round buttons.
    QString acceptLabel() const;
    QString declineLabel() const;
    QString acceptHint() const;
    QString declineHint() const;

    //! Joins the caller's party (leaving the current one if needed).
    Q_INVOKABLE void accept();
    Q_INVOKABLE void decline();
    //! The item that shows the ring in a window, whose opacity is the ring's entrance: the ring's timing ends with
    //! the first frame that window presents with the item fully shown.
    Q_INVOKABLE void setView(QQuickItem *view);

    static QString overlaySubtitle(const RingEventDTO &ring);
    static QString bannerSubtitle(const RingEventDTO &ring);

Q_SIGNALS:
    void presentChanged();
    void awaitsAnswerChanged();
    void ringChanged();

private:
    void follow();
    //! Whether the view's window shows on the desktop, so that the ring shown now will be drawn there.
    bool viewIsOnScreen() const;
    //! Once the view is fully shown, times the first frame that holds it.
    void timeWhenShown();
    //! The first frame that holds ring `attempt` whole has swapped.
    void drawnWhole(const QUuid &attempt);
    void markAnswered();

    QPointer<IncomingRings> m_rings;
    QPointer<QQuickItem> m_view;
    //! The ring whose first full frame is still to be timed.
    std::optional<QUuid> m_awaitingFrame;
    RingEventDTO m_ring;
    bool m_present = false;
    bool m_awaitsAnswer = false;
    bool m_answered = false; // in the window, since a ring was last shown
};

} // namespace hv
