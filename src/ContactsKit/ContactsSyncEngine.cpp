/*
 * Brings the address book to the back end and its answer into the results object, the state and
 * the last-sync time, one run at a time on the engine's thread. Manual, stale-checked and
 * change-driven syncs all end in runSync, where m_syncInProgress keeps a second run out. A change
 * that lands during a run either raises a flag, which the run turns into another pass, or waits
 * for the run's end and then syncs by itself. The engine may be gone after a co_await, so
 * coroutines that still need its members test a QPointer first.
 */
#include "ContactsKit/ContactsSyncEngine.h"

#include "Async/Cancellation.h"
#include "Async/Settled.h"
#include "Async/Sleep.h"
#include "ContactsKit/ContactMatching.h"
#include "ContactsKit/Logging.h"
#include "CoreModels/Notifying.h"
#include "Networking/Failure.h"
#include "Networking/FailureText.h"
#include "Networking/Rest/APIFailure.h"
#include "Networking/Rest/ContactsSyncAPI.h"

#include <QThread>
#include <QThreadPool>

namespace hv {

namespace {

// The address book blocks while it is enumerated, so it is read on a pool thread; the result comes back
// posted to the awaiting (main) thread.
template <typename T>
QCoro::Task<T> readOffMainThread(std::shared_ptr<AddressBookReading> book, T (AddressBookReading::*read)() const)
{
    // Shared by the pool job and the awaiting coroutine, so it lives until both are done with it,
    // whichever ends first.
    auto result = std::make_shared<OneShot<T>>();
    QThreadPool::globalInstance()->start([book, result, read] {
        try {
            result->resolve(((*book).*read)());
        } catch (...) {
            // An exception must not leave a pool job, so it is handed to the waiting side instead.
            result->fail(std::current_exception());
        }
    });
    auto waiting = result->wait();
    co_return co_await std::move(waiting);
}

// A locale such as de_AT gives "AT". One without a territory gives no value, and the upload then
// goes out without a country.
std::optional<QString> regionCode(const QLocale &locale)
{
    if (locale.territory() == QLocale::AnyTerritory) {
        return std::nullopt;
    }
    return QLocale::territoryToCode(locale.territory());
}

} // namespace

// Nothing starts here; following the book waits for startObserving. The clock is kept by reference
// and must outlive the engine, while m_results is a child object that goes with it.
ContactsSyncEngine::ContactsSyncEngine(std::shared_ptr<ContactsSyncAPI> api,
                                       std::shared_ptr<AddressBookReading> book,
                                       Bearer bearer,
                                       Clock &clock,
                                       AddressBookChangeSource *changes,
                                       QLocale locale,
                                       QObject *parent)
    : QObject(parent)
    , m_api(std::move(api))
    , m_book(std::move(book))
    , m_bearer(std::move(bearer))
    , m_clock(clock)
    , m_changes(changes)
    , m_locale(std::move(locale))
    , m_results(new ContactsSyncResults(this))
{ }

ContactsSyncEngine::~ContactsSyncEngine()
{
    // A run started through sync() is not owned by the engine and may still be suspended. It took
    // its own copy of this token before its first co_await, so the stop reaches its request.
    m_lifetime.request_stop();
    m_pendingChangeSync.cancel();
}

void ContactsSyncEngine::startObserving()
{
    // Without this check a second call would connect once more and each change would be handled
    // twice. The flag is set even when there is no change source.
    if (m_observing) {
        return;
    }
    m_observing = true;
    if (m_changes) {
        // Queued: each change is handled in a turn of its own on this thread, never inside the source's emit.
        connect(m_changes,
                &AddressBookChangeSource::changed,
                this,
                &ContactsSyncEngine::scheduleChangeSync,
                Qt::QueuedConnection);
    }
    Q_EMIT observingChanged();
}

QCoro::Task<void> ContactsSyncEngine::sync()
{
    // A default token can never be stopped, so such a run makes its follow-up pass whenever a
    // change has asked for one.
    return runSync(std::stop_token());
}

QCoro::Task<void> ContactsSyncEngine::syncIfStale()
{
    // Wall time: a clock set backwards gives a negative age, which counts as fresh.
    if (m_lastSync && m_clock.wallNow() - *m_lastSync < kStaleAfter) {
        // A sync applied 14 s ago ends here, one applied exactly 15 s ago runs again. A failed run
        // leaves m_lastSync alone and so never makes old data count as fresh.
        co_return;
    }
    auto running = sync();
    co_await std::move(running);
}

// Nothing suspends between the check of m_syncInProgress and its setting, so two runs cannot both
// get past it. From there on each way out with a living engine leads through finishRun, which
// clears the flag and wakes the waiters; a new early return has to keep to that.
QCoro::Task<void> ContactsSyncEngine::runSync(std::stop_token runToken)
{
    // The members have no lock and rely on being used on this one thread.
    Q_ASSERT(QThread::currentThread() == thread());
    // Asked for once and used for the follow-up passes too. An absent token ends the run before
    // any state changes.
    const std::optional<QString> bearer = m_bearer ? m_bearer() : std::nullopt;
    if (!bearer) {
        co_return;
    }
    if (m_syncInProgress) {
        co_return; // dropped, not queued: the run under way reads the book anew on a follow-up pass
    }
    QPointer self(this);
    setSyncInProgress(true);
    // Cleared before the read starts: a change noticed later may be missing from that read and has
    // to raise the flag again.
    setNeedsChangeFollowUp(false);
    setState(State::syncing());
    m_runToken = runToken;
    // Copies for the coroutine's own frame: they keep the book and the API alive during the read
    // and the request, even if the engine is destroyed meanwhile.
    const std::shared_ptr<AddressBookReading> book = m_book;
    const std::shared_ptr<ContactsSyncAPI> api = m_api;
    const std::stop_token lifetime = m_lifetime.get_token();
    const std::optional<QString> country = regionCode(m_locale);

    for (;;) {
        auto reading = readOffMainThread(book, &AddressBookReading::rawContacts);
        // settled hands an error back as a value, so a failed read takes the same road to
        // finishRun as a good one.
        const auto read = co_await settled(reading);
        if (!self) {
            co_return;
        }
        std::exception_ptr failure = read.failure();
        if (read) {
            // Stored before the upload, so the list is up to date even when the request fails.
            m_results->setRawContacts(namedContactsSortedByName(*read, m_locale));
            // Every number of every entry, blank-named entries too, as the book stores it.
            QList<ContactEntry> entries;
            // A contact with two numbers gives two entries with the same name, a number held by
            // two contacts is sent once for each, and a contact without numbers adds nothing.
            for (const RawContact &contact : *read) {
                for (const QString &number : contact.numbers) {
                    entries.append({number, contact.name});
                }
            }
            auto upload = api->syncContacts(std::move(entries), country, *bearer, lifetime);
            const auto response = co_await settled(upload);
            if (!self) {
                co_return;
            }
            if (response) {
                applyResponse(*response);
            } else {
                // Friends, suggested users, ranks and m_lastSync keep the values of the last
                // success; only the state tells of the failure.
                failure = response.failure();
            }
        }
        if (failure) {
            const QString text = failureMessage(failure);
            qCInfo(lcContacts, "contacts sync failed: %s", qPrintable(text));
            setState(State::failed(text));
        }
        // A change that arrived during the pass is read and uploaded by one more pass, unless the task that runs
        // this sync was cancelled by a newer change (which then syncs by itself once this run ends).
        if (m_needsChangeFollowUp && !runToken.stop_requested()) {
            // Lowered ahead of the new read, so that a change during this pass can ask for yet
            // another. m_syncInProgress stays set between passes.
            setNeedsChangeFollowUp(false);
            setState(State::syncing());
            continue;
        }
        break;
    }
    finishRun();
}

void ContactsSyncEngine::applyResponse(const ContactSyncResponseDTO &response)
{
    m_results->setFriends(response.friends);
    m_results->setSuggestedUsers(response.suggestedUsers);
    InviteRankTable ranks;
    for (const ContactSuggestionDTO &suggestion : response.suggestedContacts) {
        const InviteSuggestionRank rank{suggestion.mutualCount, suggestion.registeredContactCount};
        const QString key = phoneMatchKey(suggestion.phoneE164);
        // Two suggested numbers can share one match key. The greater rank stays, whichever comes
        // first.
        const auto existing = ranks.find(key);
        if (existing == ranks.end()) {
            ranks.insert(key, rank);
        } else if (rank > *existing) {
            *existing = rank;
        }
    }
    m_results->setSuggestionRanks(std::move(ranks));
    setLastSync(m_clock.wallNow());
    // Set after the results and m_lastSync, so a listener to stateChanged that sees Synced finds
    // them already in place.
    setState(State::synced(response.matches().size(), response.syncedAt));
    qCInfo(lcContacts,
           "contacts synced uploaded=%lld skipped=%lld matches=%lld suggestions=%lld",
           response.uploaded,
           response.skipped,
           qint64(response.matches().size()),
           qint64(response.suggestedContacts.size()));
}

void ContactsSyncEngine::finishRun()
{
    m_runToken = std::stop_token();
    setSyncInProgress(false);
    // Flag and list are reset before the first waiter is woken: one that goes on to start a new
    // run finds none under way, and later waiters enter the fresh list.
    const auto waiters = std::exchange(m_runEndWaiters, {});
    for (const auto &waiter : waiters) {
        waiter->resolve();
    }
}

void ContactsSyncEngine::scheduleChangeSync()
{
    // A newer change takes the place of the task before it, so the delay counts from the last one:
    // changes at 0, 200 and 400 ms give one sync at 900 ms.
    m_pendingChangeSync.start([this](std::stop_token token) {
        return changeSync(std::move(token));
    });
    Q_EMIT pendingChangeSyncChanged();
}

QCoro::Task<void> ContactsSyncEngine::changeSync(std::stop_token token)
{
    QPointer self(this);
    try {
        auto sleeping = sleepFor(kChangeDebounce, token, m_clock);
        co_await std::move(sleeping);
    } catch (const CancelledError &) {
        // An interrupted sleep does not end the task by itself; the check below does.
    }
    if (!self || token.stop_requested()) {
        co_return;
    }
    if (m_syncInProgress) {
        // Also raised when this task goes on to wait: the old run then leaves the flag up, and the
        // next runSync clears it.
        setNeedsChangeFollowUp(true);
        if (!m_runToken.stop_requested()) {
            co_return; // the run under way makes the follow-up pass
        }
        // The run belongs to a change task this one overtook and will make no further pass: without waiting
        // for its end and syncing, this change would stay unsent until something else starts a sync.
        try {
            auto ending = waitForRunEnd(token);
            co_await std::move(ending);
        } catch (const CancelledError &) {
            co_return;
        }
        if (!self || token.stop_requested()) {
            co_return;
        }
    }
    // Another sync may have begun since the old run ended. runSync then returns at once, and
    // nothing is lost, because that sync started its read after this change.
    auto running = runSync(token);
    co_await std::move(running);
}

// A cancelled wait ends in CancelledError, which changeSync catches. Its entry stays in the list
// until finishRun empties it.
QCoro::Task<void> ContactsSyncEngine::waitForRunEnd(std::stop_token token)
{
    auto ended = std::make_shared<OneShot<void>>();
    m_runEndWaiters.push_back(ended);
    auto waiting = ended->wait(std::move(token));
    co_await std::move(waiting);
}

// Does not look at m_syncInProgress and leaves state and m_lastSync alone. When it overlaps a
// sync, the answer that arrives last decides the two lists.
QCoro::Task<void> ContactsSyncEngine::refreshPeople()
{
    const std::optional<QString> bearer = m_bearer ? m_bearer() : std::nullopt;
    if (!bearer) {
        co_return;
    }
    QPointer self(this);
    const std::shared_ptr<ContactsSyncAPI> api = m_api;
    std::optional<ContactPeopleDTO> people;
    try {
        auto fetching = api->contactPeople(*bearer, m_lifetime.get_token());
        people = co_await std::move(fetching);
    } catch (const std::exception &error) {
        qCInfo(lcContacts, "contact people not refreshed: %s", error.what());
    }
    // After a failed fetch there is nothing to apply, and the lists keep what they had.
    if (!self || !people) {
        co_return;
    }
    m_results->setFriends(std::move(people->friends));
    m_results->setSuggestedUsers(std::move(people->suggestedUsers));
}

// A failed read and an empty book both give an empty list; only the log tells them apart. No
// member is used after the await, hence no QPointer.
QCoro::Task<QList<DeviceContact>> ContactsSyncEngine::deviceContacts()
{
    const std::shared_ptr<AddressBookReading> book = m_book;
    try {
        auto reading = readOffMainThread(book, &AddressBookReading::deviceContacts);
        co_return co_await std::move(reading);
    } catch (const std::exception &error) {
        qCInfo(lcContacts, "address book not read for display: %s", error.what());
    }
    co_return QList<DeviceContact>();
}

// The pointer must hold an exception, since rethrowing a null one is undefined; runSync calls this
// only after checking. An address-book error is turned into a local failure with its detail,
// anything else is passed on whole.
QString ContactsSyncEngine::failureMessage(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const AddressBookError &book) {
        return FailureText::sentence(Failure::local(book.detail()), FailureText::Teller::ContactsSync);
    } catch (...) {
        return FailureText::sentence(error, FailureText::Teller::ContactsSync);
    }
}

void ContactsSyncEngine::setState(State state)
{
    hv::setNotifying(m_state, std::move(state), this, &ContactsSyncEngine::stateChanged);
}

void ContactsSyncEngine::setLastSync(std::optional<Clock::WallTime> at)
{
    hv::setNotifying(m_lastSync, at, this, &ContactsSyncEngine::lastSyncChanged);
}

void ContactsSyncEngine::setSyncInProgress(bool running)
{
    hv::setNotifying(m_syncInProgress, running, this, &ContactsSyncEngine::syncInProgressChanged);
}

void ContactsSyncEngine::setNeedsChangeFollowUp(bool needed)
{
    hv::setNotifying(m_needsChangeFollowUp, needed, this, &ContactsSyncEngine::needsChangeFollowUpChanged);
}

} // namespace hv

#include "moc_AddressBookReading.cpp"
#include "moc_ContactsSyncEngine.cpp"
