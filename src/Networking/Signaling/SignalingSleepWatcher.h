#pragma once

#include <QObject>

namespace hv {

//! Tells when the machine has resumed from suspend, from logind's PrepareForSleep signal on the system bus.
//! Without a system bus (containers, some test machines) it never fires.
class SignalingSleepWatcher : public QObject
{
    Q_OBJECT

public:
    explicit SignalingSleepWatcher(QObject *parent = nullptr);

    //! Whether the watcher is subscribed to logind.
    bool isWatching() const { return m_watching; }

Q_SIGNALS:
    void resumed();

private Q_SLOTS:
    void prepareForSleep(bool sleeping);

private:
    bool m_watching = false;
};

} // namespace hv
