#pragma once

#include <QCoroTask>

#include <QObject>

namespace hv {

//! Which window shows the live call, as a view sees it, and the two moves a view asks for: to the mini call
//! window and back to the main window. The app routes the windows behind it. Main thread only.
class CallWindowPresenting : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    virtual bool isMiniCallActive() const = 0;
    //! Moves the call to the mini call window; false when another move is in flight or routing fails or times
    //! out, and then nothing changed.
    virtual QCoro::Task<bool> moveToMiniCall() = 0;
    //! Cancels a move in flight and puts the call back on the main window.
    virtual void returnToMainWindow() = 0;

Q_SIGNALS:
    //! The window that shows the call changed.
    void activeWindowChanged();
};

} // namespace hv
