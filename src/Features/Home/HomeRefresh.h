#pragma once

#include "Features/Home/HomePorts.h"

#include <QCoroTask>

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace hv::home {

//! The toolbar's Refresh: the parties list and the contacts fetched again at once, one run at a time. The home
//! tells the offline banner what the run found (`finished`). Tasks are not stored: a run goes to its end, guarding the
//! refresh with a QPointer. Main thread only.
class HomeRefresh : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the home")

    Q_PROPERTY(bool running READ isRunning NOTIFY runningChanged)

public:
    //! Both ports must outlive the refresh.
    HomeRefresh(HomeParties *parties, HomeContacts *contacts, QObject *parent = nullptr);

    bool isRunning() const { return m_running; }

    //! Starts a run unless one is under way.
    Q_INVOKABLE void start();

Q_SIGNALS:
    void runningChanged();
    //! A run ended (before `running` goes false); `listFailed` when the parties list could not be fetched.
    void finished(bool listFailed);

private:
    static QCoro::Task<void>
    runTask(QPointer<HomeRefresh> self, QPointer<HomeParties> parties, QPointer<HomeContacts> contacts);

    void setRunning(bool running);

    HomeParties *m_parties;
    HomeContacts *m_contacts;
    bool m_running = false;
};

} // namespace hv::home
