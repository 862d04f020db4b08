#pragma once

#include "Async/Clock.h"
#include "Async/OneShot.h"
#include "Async/TaskHandle.h"
#include "ContactsKit/AddressBookReading.h"
#include "ContactsKit/AddressBookRecords.h"
#include "ContactsKit/ContactsSyncResults.h"
#include "CoreModels/ContactRecords.h"
#include "CoreModels/Instant.h"

#include <QCoroTask>

#include <QList>
#include <QLocale>
#include <QObject>
#include <QPointer>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace hv {

class ContactsSyncAPI;

//! Matches the user's address book with the registered users: uploads every number of the book, keeps the
//! friends, suggested users and invite ranks that the back end answers (in `results`), and syncs again shortly
//! after the book changes. One per signed-in user, on the main thread; every field notifies only when it really
//! changes. Nothing is persisted: a new engine starts idle and empty.
class ContactsSyncEngine : public QObject
{
    Q_OBJECT
    Q_PROPERTY(hv::ContactsSyncEngine::StateKind stateKind READ stateKind NOTIFY stateChanged)
    Q_PROPERTY(QString failureText READ failureText NOTIFY stateChanged)
    Q_PROPERTY(qint64 matchCount READ matchCount NOTIFY stateChanged)
    Q_PROPERTY(bool syncInProgress READ syncInProgress NOTIFY syncInProgressChanged)

public:
    enum class StateKind { Idle, Syncing, Synced, Failed };
    Q_ENUM(StateKind)

    //! Equal when the case and its payload are equal.
    struct State
    {
        StateKind kind = StateKind::Idle;
        qint64 matchCount = 0; //!< Synced: friends plus suggested users of the answer
        Instant at{}; //!< Synced: the back end's time of the sync
        QString failure; //!< Failed: the sentence for the user

        static State idle() { return {}; }
        static State syncing() { return {StateKind::Syncing, 0, {}, {}}; }
        static State synced(qint64 matchCount, Instant at) { return {StateKind::Synced, matchCount, at, {}}; }
        static State failed(QString text) { return {StateKind::Failed, 0, {}, std::move(text)}; }

        bool operator==(const State &) const = default;
    };

    //! The signed-in user's access token; absent when nobody is signed in any more. Main thread.
    using Bearer = std::function<std::optional<QString>()>;

    //! `changes` (optional, not owned, may go first) is followed once `startObserving` is called; `locale`
    //! gives the region sent with the upload and the name order.
    ContactsSyncEngine(std::shared_ptr<ContactsSyncAPI> api,
                       std::shared_ptr<AddressBookReading> book,
                       Bearer bearer,
                       Clock &clock,
                       AddressBookChangeSource *changes = nullptr,
                       QLocale locale = QLocale::system(),
                       QObject *parent = nullptr);
    //! Cancels a pending change sync and stops following the address book; aborts a request in flight.
    ~ContactsSyncEngine() override;

    const State &state() const { return m_state; }
    StateKind stateKind() const { return m_state.kind; }
    QString failureText() const { return m_state.failure; }
    qint64 matchCount() const { return m_state.matchCount; }
    //! The people and ranks the last sync found, each list with its own change signal. Lives as long as the engine.
    ContactsSyncResults *results() const { return m_results; }
    //! The wall-clock time at which the last successful sync was applied.
    const std::optional<Clock::WallTime> &lastSync() const { return m_lastSync; }
    bool syncInProgress() const { return m_syncInProgress; }
    bool needsChangeFollowUp() const { return m_needsChangeFollowUp; }
    bool isObserving() const { return m_observing; }
    //! Whether the last debounced change task is still waiting or running. pendingChangeSyncChanged tells of a
    //! new task only, not of one ending.
    bool hasPendingChangeSync() const { return !m_pendingChangeSync.isFinished(); }

    //! Follows address-book changes from now on; a second call does nothing.
    Q_INVOKABLE void startObserving();
    //! One sync run (never fails; the outcome is in `state`). Without a token it does nothing; while a run is
    //! under way it returns at once.
    QCoro::Task<void> sync();
    //! `sync`, unless the last success is less than 15 s old.
    QCoro::Task<void> syncIfStale();
    //! Reloads friends and suggested users without uploading; failures are dropped.
    QCoro::Task<void> refreshPeople();
    //! The address book for display; empty when it cannot be read.
    QCoro::Task<QList<DeviceContact>> deviceContacts();

    //! Coalesces address-book changes: one sync 0.5 s after the last of a burst.
    void scheduleChangeSync();

    //! The sentence shown for a failed sync.
    static QString failureMessage(const std::exception_ptr &error);

    static constexpr auto kStaleAfter = std::chrono::milliseconds(15000);
    static constexpr auto kChangeDebounce = std::chrono::milliseconds(500);

Q_SIGNALS:
    void stateChanged();
    void lastSyncChanged();
    void pendingChangeSyncChanged();
    void syncInProgressChanged();
    void needsChangeFollowUpChanged();
    void observingChanged();

private:
    QCoro::Task<void> runSync(std::stop_token runToken);
    QCoro::Task<void> changeSync(std::stop_token token);
    QCoro::Task<void> waitForRunEnd(std::stop_token token);
    void applyResponse(const ContactSyncResponseDTO &response);
    void finishRun();

    void setState(State state);
    void setLastSync(std::optional<Clock::WallTime> at);
    void setSyncInProgress(bool running);
    void setNeedsChangeFollowUp(bool needed);

    std::shared_ptr<ContactsSyncAPI> m_api;
    std::shared_ptr<AddressBookReading> m_book;
    Bearer m_bearer;
    Clock &m_clock;
    QPointer<AddressBookChangeSource> m_changes;
    QLocale m_locale;

    State m_state;
    ContactsSyncResults *m_results;
    std::optional<Clock::WallTime> m_lastSync;
    bool m_syncInProgress = false;
    bool m_needsChangeFollowUp = false;
    bool m_observing = false;
    // The token of the task that runs the current sync; a stopped one makes no follow-up pass.
    std::stop_token m_runToken;
    std::vector<std::shared_ptr<OneShot<void>>> m_runEndWaiters;
    // Stopped on destruction: aborts the request and the waits of runs that outlive the engine.
    std::stop_source m_lifetime;
    // Last: destroying it stops the change task before the members it reads go.
    TaskHandle m_pendingChangeSync;
};

} // namespace hv
