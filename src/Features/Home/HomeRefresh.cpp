/*
 * Runs one refresh of the hangs and contacts at a time: start() raises the running flag and
 * detaches a coroutine that awaits both, reports the outcome and lowers the flag.
 */
#include "Features/Home/HomeRefresh.h"

#include "Async/Detach.h"
#include "CoreModels/Notifying.h"

#include <optional>

namespace hv::home {

HomeRefresh::HomeRefresh(HomeParties *parties, HomeContacts *contacts, QObject *parent)
    : QObject(parent)
    , m_parties(parties)
    , m_contacts(contacts)
{ }

void HomeRefresh::start()
{
    if (m_running) {
        return;
    }
    setRunning(true);
    detach(runTask(this, m_parties, m_contacts));
}

// The QPointer parameters live in the coroutine's frame and turn null when their object dies
// during a wait.
QCoro::Task<void>
HomeRefresh::runTask(QPointer<HomeRefresh> self, QPointer<HomeParties> parties, QPointer<HomeContacts> contacts)
{
    // Both start at once (the tasks run eagerly up to their first wait); the list is awaited first.
    std::optional<QCoro::Task<void>> refresh;
    std::optional<QCoro::Task<void>> sync;
    if (parties) {
        refresh.emplace(parties->refresh());
    }
    if (contacts) {
        sync.emplace(contacts->sync());
    }
    if (refresh) {
        co_await std::move(*refresh);
    }
    if (sync) {
        co_await std::move(*sync);
    }
    if (self) {
        // Emitted while m_running is still true, so start() called directly from a handler returns
        // at once.
        Q_EMIT self->finished(parties && parties->lastRefreshFailed());
        self->setRunning(false);
    }
}

void HomeRefresh::setRunning(bool running)
{
    hv::setNotifying(m_running, running, this, &HomeRefresh::runningChanged);
}

} // namespace hv::home

#include "moc_HomeRefresh.cpp"
