/*
 * Keeps the session as JSON bytes in a credential store, under a service, an account and an access
 * group, and moves an item found at a legacy location to the current one. Loading records the
 * current item's bytes in the shared state, and saving compares against them to skip needless
 * writes. Saving and clearing update that state at once, then leave the store work to detached
 * coroutines, which use copies and report failures through the shared handler.
 */
#include "Session/KeychainTokenVault.h"

#include "Async/Detach.h"
#include "Platform/SessionCredentialStore.h"
#include "Session/Logging.h"

#include <QCoreApplication>
#include <QtGlobal>

#include <utility>

namespace hv {

KeychainTokenVault::KeychainTokenVault(const QString &key,
                                       std::optional<QString> accessGroup,
                                       std::optional<QString> legacyAccessGroup,
                                       const QStringList &legacyServices,
                                       std::shared_ptr<SessionCredentialStore> store)
    : m_account(QStringLiteral("session@") + key)
    , m_current{kCurrentService, std::move(accessGroup)}
    , m_store(std::move(store))
{
    if (legacyAccessGroup && !legacyServices.isEmpty()) {
        for (const QString &service : legacyServices) {
            m_legacy.append(Location{service, legacyAccessGroup});
        }
    }
}

std::optional<QByteArray> KeychainTokenVault::read(const Location &location) const
{
    return m_store->read(location.service, m_account, location.accessGroup);
}

// Call this only once the current item is known to hold a readable session, since the legacy item
// may otherwise be the last copy. Failed removals are ignored; the next load that reads the
// current item tries again.
void KeychainTokenVault::cleanUpLegacy()
{
    for (const Location &location : std::as_const(m_legacy)) {
        m_store->remove(location.service, m_account, location.accessGroup);
    }
}

std::optional<StoredSession> KeychainTokenVault::load()
{
    if (const auto bytes = read(m_current)) {
        m_shared->known = bytes;
        // A damaged current item wins over any legacy item: migrating then would resurrect an older session.
        auto session = StoredSession::fromJSON(*bytes);
        if (session) {
            cleanUpLegacy();
        }
        return session;
    }
    for (const Location &location : std::as_const(m_legacy)) {
        const auto legacyBytes = read(location);
        if (!legacyBytes) {
            continue;
        }
        auto legacySession = StoredSession::fromJSON(*legacyBytes);
        // A damaged legacy item is left alone and the next location is tried, so the first
        // readable one in list order wins.
        if (!legacySession) {
            continue;
        }
        // Inserting only if absent keeps an item that someone else wrote after the read above from
        // being overwritten by this older session.
        const bool inserted =
            m_store->insertIfAbsent(*legacyBytes, m_current.service, m_account, m_current.accessGroup);
        if (inserted && read(m_current) == legacyBytes) {
            m_shared->known = legacyBytes;
            cleanUpLegacy();
            return legacySession;
        }
        // The copy did not take, or someone else wrote the current item meanwhile: that item wins. The
        // legacy item stays until a migration is verified.
        if (const auto currentBytes = read(m_current)) {
            return StoredSession::fromJSON(*currentBytes);
        }
        // The session is usable even though no copy was made; the legacy item remains, so a later
        // load can try the move again.
        return legacySession;
    }
    return std::nullopt;
}

QCoro::Task<TokenVault::Loaded> KeychainTokenVault::loadAsync()
{
    auto reading = m_store->readAsync(m_current.service, m_account, m_current.accessGroup);
    const CredentialRead current = co_await reading;
    // A failed read must stay distinct from a missing item: `SessionController::restore` clears
    // the vault when it gets neither a session nor a failure.
    if (current.failure) {
        co_return Loaded{std::nullopt, current.failure};
    }
    if (current.value) {
        m_shared->known = current.value;
        auto session = StoredSession::fromJSON(*current.value);
        if (session) {
            cleanUpLegacy();
        }
        co_return Loaded{std::move(session), std::nullopt};
    }
    if (m_legacy.isEmpty()) {
        co_return Loaded{};
    }
    // Migrating a legacy item reads and writes several items in turn; the keyring is open by now.
    co_return Loaded{load(), std::nullopt};
}

void KeychainTokenVault::save(const StoredSession &session)
{
    QByteArray bytes = session.toJSON();
    if (m_shared->known == bytes) {
        return;
    }
    // Known from now on, so the same session saved again while this write waits is not written twice.
    m_shared->known = bytes;
    detach(saveInBackground(std::move(bytes)));
}

// What a background save or clear works on, copied: the vault may be gone when the keyring answers.
struct KeychainTokenVault::Items
{
    std::shared_ptr<Shared> shared;
    std::shared_ptr<SessionCredentialStore> store;
    QString account;
    Location current;
    QList<Location> legacy;

    void removeLegacy() const
    {
        for (const Location &location : legacy) {
            store->remove(location.service, account, location.accessGroup);
        }
    }
    void tell(const QString &sentence) const
    {
        if (shared->failed) {
            shared->failed(sentence);
        }
    }
};

QCoro::Task<void> KeychainTokenVault::saveInBackground(QByteArray bytes)
{
    // Copied before the first suspension, while the vault still exists; after the co_await only
    // these copies and the locals are touched.
    const Items items{m_shared, m_store, m_account, m_current, m_legacy};
    bool saved = false;
    // The job refers to locals in this coroutine's frame, so it has to be awaited before they go
    // out of scope.
    auto writing = items.store->inBackground([&] {
        // Read back: a keyring may accept a write it then does not keep.
        saved = items.store->write(bytes, items.current.service, items.account, items.current.accessGroup)
                && items.store->read(items.current.service, items.account, items.current.accessGroup) == bytes;
        if (saved) {
            items.removeLegacy();
        }
    });
    co_await writing;
    if (saved) {
        items.shared->saveFailureTold = false;
        co_return;
    }
    qCWarning(lcSession, "KeychainTokenVault: save failed");
    // A later save may have replaced the bytes: if A fails after B was asked for, `known` holds B
    // and must stay, or B would be needlessly written again.
    if (items.shared->known == bytes) {
        items.shared->known.reset(); // the next save tries again
    }
    // The exchange returns the old flag and sets it: the first failure gets false and is told, the
    // second gets true and stays silent.
    if (!std::exchange(items.shared->saveFailureTold, true)) {
        items.tell(saveFailedMessage());
    }
}

void KeychainTokenVault::clear()
{
    // Forgotten at once, so that saving the same session right after a clear is not skipped as
    // unchanged while the delete is still to come.
    m_shared->known.reset();
    m_shared->saveFailureTold = false; // the next sign-in is told anew
    detach(clearInBackground());
}

QCoro::Task<void> KeychainTokenVault::clearInBackground()
{
    const Items items{m_shared, m_store, m_account, m_current, m_legacy};
    bool cleared = false;
    auto clearing = items.store->inBackground([&] {
        cleared = items.store->remove(items.current.service, items.account, items.current.accessGroup);
        // Legacy items go even if the current one could not be removed; one left behind could be
        // migrated by the next load and bring the session back.
        items.removeLegacy();
    });
    co_await clearing;
    if (!cleared) {
        qCWarning(lcSession, "KeychainTokenVault: delete failed");
        items.tell(clearFailedMessage());
    }
}

void KeychainTokenVault::setFailureHandler(std::function<void(QString)> handler)
{
    // Kept in the shared state, so it can be called after the vault is gone; the handler must
    // guard whatever it captures, as `SessionController` does with a QPointer.
    m_shared->failed = std::move(handler);
}

QCoro::Task<void> KeychainTokenVault::settled()
{
    const auto store = m_store;
    // An empty job queued behind the earlier ones: as background work runs in the order asked, its
    // end means theirs.
    auto waiting = store->inBackground([] {});
    co_await waiting;
}

QString KeychainTokenVault::saveFailedMessage()
{
    return QCoreApplication::translate("hv::KeychainTokenVault",
                                       "Hovella couldn't save your sign-in in your keyring, so you'll need to sign "
                                       "in again the next time you open it.");
}

QString KeychainTokenVault::clearFailedMessage()
{
    return QCoreApplication::translate("hv::KeychainTokenVault",
                                       "Hovella couldn't remove your sign-in from your keyring, so it may sign you "
                                       "in again the next time it opens. Unlock your keyring, then sign in and out "
                                       "again to remove it.");
}

} // namespace hv
