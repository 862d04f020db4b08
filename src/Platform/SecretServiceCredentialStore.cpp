#include "Platform/SecretServiceCredentialStore.h"

#include "Platform/AppProfile.h"
#include "Platform/Logging.h"

#include <QCoroFuture>

#include <QCoreApplication>
#include <QFuture>
#include <QMetaObject>
#include <QPromise>
#include <QScopeGuard>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include <libsecret/secret.h>

namespace hv {

namespace {

const SecretSchema *schema()
{
    static const SecretSchema s = {SecretServiceCredentialStore::kSchemaName,
                                   SECRET_SCHEMA_NONE,
                                   {
                                       {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"access_group", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                   },
                                   0,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr};
    return &s;
}

struct Address
{
    QByteArray service;
    QByteArray account;
    QByteArray group;

    Address(const QString &s, const QString &a, const std::optional<QString> &g)
        // A second profile of the app on this desktop keeps items of its own.
        : service(AppProfile::qualified(s).toUtf8())
        , account(a.toUtf8())
        , group(SessionCredentialStore::normalizedGroup(g).toUtf8())
    { }

    struct TableUnref
    {
        void operator()(GHashTable *t) const { g_hash_table_unref(t); }
    };
    using Attributes = std::unique_ptr<GHashTable, TableUnref>;

    //! The item's attributes in the schema, borrowing this address's text: keep the address alive while they
    //! are in use.
    Attributes attributes() const
    {
        Attributes table(g_hash_table_new(g_str_hash, g_str_equal));
        g_hash_table_insert(table.get(), const_cast<char *>("service"), const_cast<char *>(service.constData()));
        g_hash_table_insert(table.get(), const_cast<char *>("account"), const_cast<char *>(account.constData()));
        g_hash_table_insert(table.get(), const_cast<char *>("access_group"), const_cast<char *>(group.constData()));
        return table;
    }
};

struct ErrorFree
{
    void operator()(GError *e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

void logFailure(const char *operation, GError *error)
{
    // The message names the failure (no bus, locked collection); it never holds item data.
    qCDebug(lcKeyring, "keyring %s failed error=%s", operation, error ? error->message : "unknown");
}

// The stored bytes for the address, nothing when there is no such item, or an error when the keyring
// could not be asked (logged under the operation's name).
struct Lookup
{
    bool failed = false;
    std::optional<QByteArray> value;
};

Lookup lookup(const Address &a, const char *operation, GCancellable *cancellable)
{
    GError *rawError = nullptr;
    SecretValue *value = secret_password_lookupv_binary_sync(schema(), a.attributes().get(), cancellable, &rawError);
    ErrorPtr error(rawError);
    if (error) {
        logFailure(operation, error.get());
        return {.failed = true, .value = std::nullopt};
    }
    if (!value) {
        return {};
    }
    gsize length = 0;
    const gchar *bytes = secret_value_get(value, &length);
    QByteArray result(bytes, static_cast<qsizetype>(length));
    secret_value_unref(value);
    return {.failed = false, .value = std::move(result)};
}

struct SecretObjectUnref
{
    void operator()(gpointer object) const { g_object_unref(object); }
};

// One look-up as the keyring's own client does it, on the calling (worker) thread: an item found locked is unlocked,
// which may show the keyring's prompt, and one still locked afterwards is told apart from no item at all.
CredentialRead searchUnlocking(const Address &a, GCancellable *cancellable)
{
    GError *rawError = nullptr;
    std::unique_ptr<SecretService, SecretObjectUnref> service(
        secret_service_get_sync(SECRET_SERVICE_NONE, cancellable, &rawError));
    ErrorPtr error(rawError);
    if (!service) {
        logFailure("connect", error.get());
        return {.value = std::nullopt, .failure = SecretServiceCredentialStore::unavailableMessage()};
    }
    GList *items =
        secret_service_search_sync(service.get(),
                                   schema(),
                                   a.attributes().get(),
                                   static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
                                   cancellable,
                                   &rawError);
    error.reset(rawError);
    const auto freeItems = qScopeGuard([&items] {
        g_list_free_full(items, g_object_unref);
    });
    if (error) {
        logFailure("search", error.get());
        const bool dismissed = g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED);
        return {.value = std::nullopt,
                .failure = dismissed ? SecretServiceCredentialStore::lockedMessage()
                                     : SecretServiceCredentialStore::unavailableMessage()};
    }
    if (!items) {
        return {};
    }
    auto *item = static_cast<SecretItem *>(items->data);
    SecretValue *value = secret_item_get_locked(item) ? nullptr : secret_item_get_secret(item);
    if (!value) {
        // The prompt was dismissed (or the keyring refused): the item is there but could not be read.
        logFailure("unlock", nullptr);
        return {.value = std::nullopt, .failure = SecretServiceCredentialStore::lockedMessage()};
    }
    gsize length = 0;
    const gchar *bytes = secret_value_get(value, &length);
    QByteArray result(bytes, static_cast<qsizetype>(length));
    secret_value_unref(value);
    return {.value = std::move(result), .failure = std::nullopt};
}

} // namespace

// The store's worker: one thread, started on first use, running the store's background work in order.
struct SecretServiceCredentialStore::Pending
{
    //! Dismisses reads' prompts: at the application's quit and when the store goes.
    std::unique_ptr<GCancellable, SecretObjectUnref> reads{g_cancellable_new()};
    //! Ends writes and deletes still waiting once the store has given them their time.
    std::unique_ptr<GCancellable, SecretObjectUnref> writes{g_cancellable_new()};
    QMetaObject::Connection quitting;

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable drained;
    std::deque<std::function<void()>> jobs;
    bool busy = false;
    bool closing = false;
    std::thread thread;

    void post(std::function<void()> job)
    {
        const std::lock_guard lock(mutex);
        jobs.push_back(std::move(job));
        if (!thread.joinable()) {
            thread = std::thread([this] {
                run();
            });
        }
        wake.notify_one();
    }

    void run()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [this] {
                return closing || !jobs.empty();
            });
            if (jobs.empty()) {
                return; // closing, with nothing left
            }
            std::function<void()> job = std::move(jobs.front());
            jobs.pop_front();
            busy = true;
            lock.unlock();
            job();
            job = nullptr; // what the job holds goes on this thread, before the store may be told it is done
            lock.lock();
            busy = false;
            if (jobs.empty()) {
                drained.notify_all();
            }
        }
    }

    void close()
    {
        std::unique_lock lock(mutex);
        closing = true;
        wake.notify_one();
        const bool done = drained.wait_for(lock, std::chrono::seconds(2), [this] {
            return jobs.empty() && !busy;
        });
        lock.unlock();
        if (!done) {
            qCWarning(lcKeyring, "keyring work still waiting as the store closes; dismissing it");
        }
        g_cancellable_cancel(reads.get());
        g_cancellable_cancel(writes.get());
        if (thread.joinable()) {
            thread.join();
        }
    }
};

SecretServiceCredentialStore::SecretServiceCredentialStore()
    : m_pending(std::make_unique<Pending>())
{
    if (auto *app = QCoreApplication::instance()) {
        // The store outlives the connection: its destructor disconnects it first.
        m_pending->quitting = QObject::connect(app, &QCoreApplication::aboutToQuit, [pending = m_pending.get()] {
            g_cancellable_cancel(pending->reads.get());
        });
    }
}

SecretServiceCredentialStore::~SecretServiceCredentialStore()
{
    QObject::disconnect(m_pending->quitting);
    m_pending->close();
}

QString SecretServiceCredentialStore::lockedMessage()
{
    return QCoreApplication::translate(
        "hv::SecretServiceCredentialStore",
        "Your keyring stayed locked, so Hovella couldn't read your sign-in. Open Hovella "
        "again and unlock the keyring to carry on, or sign in again.");
}

QString SecretServiceCredentialStore::unavailableMessage()
{
    return QCoreApplication::translate("hv::SecretServiceCredentialStore",
                                       "Hovella couldn't reach your keyring to read your sign-in. Check that a keyring "
                                       "(such as GNOME Keyring or KeePassXC) is running, then open Hovella again.");
}

QCoro::Task<CredentialRead>
SecretServiceCredentialStore::readAsync(QString service, QString account, std::optional<QString> accessGroup) const
{
    QPromise<CredentialRead> promise;
    QFuture<CredentialRead> future = promise.future();
    promise.start();
    m_pending->post([promise = std::make_shared<QPromise<CredentialRead>>(std::move(promise)),
                     address = Address(service, account, accessGroup),
                     cancellable = m_pending->reads.get()] {
        promise->addResult(searchUnlocking(address, cancellable));
        promise->finish();
    });
    co_return co_await future;
}

QCoro::Task<void> SecretServiceCredentialStore::inBackground(std::function<void()> work)
{
    QPromise<void> promise;
    QFuture<void> future = promise.future();
    promise.start();
    m_pending->post([promise = std::make_shared<QPromise<void>>(std::move(promise)), work = std::move(work)] {
        const auto finish = qScopeGuard([&promise] {
            promise->finish();
        });
        work();
    });
    co_await future;
}

std::optional<QByteArray> SecretServiceCredentialStore::read(const QString &service,
                                                             const QString &account,
                                                             const std::optional<QString> &accessGroup) const
{
    return lookup(Address(service, account, accessGroup), "read", m_pending->writes.get()).value;
}

bool SecretServiceCredentialStore::insertIfAbsent(const QByteArray &data,
                                                  const QString &service,
                                                  const QString &account,
                                                  const std::optional<QString> &accessGroup)
{
    // The Secret Service has no atomic add-if-absent. A writer in another process can slip in between the
    // look-up and the store; callers that care (the session vault's migration) read the item back.
    const Lookup existing = lookup(Address(service, account, accessGroup), "insert", m_pending->writes.get());
    if (existing.failed || existing.value) {
        return false;
    }
    return write(data, service, account, accessGroup);
}

bool SecretServiceCredentialStore::write(const QByteArray &data,
                                         const QString &service,
                                         const QString &account,
                                         const std::optional<QString> &accessGroup)
{
    const Address a(service, account, accessGroup);
    const QByteArray label = "Hovella " + a.service + " (" + a.account + ")";
    SecretValue *value = secret_value_new(data.constData(), data.size(), "application/octet-stream");
    GError *rawError = nullptr;
    // Storing replaces an item with exactly these attributes, which makes this add-or-update.
    const gboolean ok = secret_password_storev_binary_sync(schema(),
                                                           a.attributes().get(),
                                                           SECRET_COLLECTION_DEFAULT,
                                                           label.constData(),
                                                           value,
                                                           m_pending->writes.get(),
                                                           &rawError);
    secret_value_unref(value);
    ErrorPtr error(rawError);
    if (error || !ok) {
        logFailure("write", error.get());
        return false;
    }
    return true;
}

bool SecretServiceCredentialStore::remove(const QString &service,
                                          const QString &account,
                                          const std::optional<QString> &accessGroup)
{
    const Address a(service, account, accessGroup);
    GError *rawError = nullptr;
    // False with no error means nothing matched, which is no failure.
    secret_password_clearv_sync(schema(), a.attributes().get(), m_pending->writes.get(), &rawError);
    ErrorPtr error(rawError);
    if (error) {
        logFailure("delete", error.get());
        return false;
    }
    return true;
}

} // namespace hv
