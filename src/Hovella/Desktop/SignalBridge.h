#pragma once

#include <QObject>

class QSocketNotifier;

namespace hv {

//! Turns SIGTERM, SIGINT and SIGHUP into a Qt signal on the main thread, so the session's "please quit" takes
//! the app's own quit path instead of killing it mid-hang. One per process.
class SignalBridge : public QObject
{
    Q_OBJECT

public:
    explicit SignalBridge(QObject *parent = nullptr);
    ~SignalBridge() override;

Q_SIGNALS:
    void terminationRequested(int signalNumber);

private:
    void drain();

    QSocketNotifier *m_notifier = nullptr; // child
};

} // namespace hv
