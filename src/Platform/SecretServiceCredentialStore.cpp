#include "Platform/SecretServiceCredentialStore.h"

#include "CoreModels/AppModule.h"
#include "Platform/AppProfile.h"
#include "Platform/Logging.h"
#include "Platform/SecretModule_p.h"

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
#include <optional>
#include <thread>

namespace hv {

namespace {

using namespace Qt::StringLiterals;

// Opened once per process, by the first thread that asks the keyring, and never closed.
const HvSecretModule *keyringModule()
{
    static const AppModule<HvSecretModule> module =
        openAppModule<HvSecretModule>({u"libhovella_secret.so"_s,
                                       u"HOVELLA_SECRET_MODULE"_s,
                                       QStringLiteral(HV_SECRET_MODULE_BUILD_PATH),
                                       "hv_secret_module"},
                                      kHvSecretModuleVersion,
                                      lcKeyring(),
                                      "the keyring cannot be reached");
    return module.table;
}

// The schema items are stored under: its name goes into every item's attributes.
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

// The same attributes for finding items, without the schema's name: a keyring loaded locked from disk does not show
// that attribute until it is unlocked, so a search that asks for it finds nothing to unlock.
const SecretSchema *matching()
{
    static const SecretSchema s = [] {
        SecretSchema m = *schema();
        m.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        return m;
    }();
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

Lookup lookup(const HvSecretModule &keyring, const Address &a, const char *operation, GCancellable *cancellable)
{
    GError *rawError = nullptr;
    SecretValue *value = keyring.passwordLookup(matching(), a.attributes().get(), cancellable, &rawError);
    ErrorPtr error(rawError);
    if (error) {
        logFailure(operation, error.get());
        return {.failed = true, .value = std::nullopt};
    }
    if (!value) {
        return {};
    }
    gsize length = 0;
    const gchar *bytes = keyring.valueGet(value, &length);
    QByteArray result(bytes, static_cast<qsizetype>(length));
    keyring.valueUnref(value);
    return {.failed = false, .value = std::move(result)};
}

struct SecretObjectUnref
{
    void operator()(gpointer object) const { g_object_unref(object); }
};

using ServicePtr = std::unique_ptr<SecretService, SecretObjectUnref>;

ServicePtr connect(const HvSecretModule &keyring, GCancellable *cancellable)
{
    GError *rawError = nullptr;
    ServicePtr service(keyring.serviceGet(SECRET_SERVICE_NONE, cancellable, &rawError));
    const ErrorPtr error(rawError);
    if (!service) {
        logFailure("connect", error.get());
    }
    return service;
}

// The items at the address, found without the schema's name and unlocked where the flags ask (which may show the
// keyring's prompt); freed with the object.
struct Found
{
    bool reached = false; //!< the keyring answered
    ErrorPtr error; //!< why the search failed; a dismissed prompt is G_IO_ERROR_CANCELLED
    GList *items = nullptr;

    Found(const HvSecretModule &keyring, const Address &a, SecretSearchFlags flags, GCancellable *cancellable)
    {
        const ServicePtr service = connect(keyring, cancellable);
        reached = service != nullptr;
        if (!reached) {
            return;
        }
        GError *rawError = nullptr;
        items = keyring.serviceSearch(service.get(), matching(), a.attributes().get(), flags, cancellable, &rawError);
        error.reset(rawError);
    }
    ~Found() { g_list_free_full(items, g_object_unref); }
    Found(const Found &) = delete;
    Found &operator=(const Found &) = delete;
};

// One look-up as the keyring's own client does it, on the calling (worker) thread: an item found locked is unlocked,
// which may show the keyring's prompt, and one still locked afterwards is told apart from no item at all.
CredentialRead searchUnlocking(const HvSecretModule &keyring, const Address &a, GCancellable *cancellable)
{
    const Found found(keyring,
                      a,
                      static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
                      cancellable);
    if (!found.reached) {
        return {.value = std::nullopt, .failure = SecretServiceCredentialStore::unavailableMessage()};
    }
    if (found.error) {
        logFailure("search", found.error.get());
        const bool dismissed = g_error_matches(found.error.get(), keyring.ioErrorQuark(), G_IO_ERROR_CANCELLED);
        return {.value = std::nullopt,
                .failure = dismissed ? SecretServiceCredentialStore::lockedMessage()
                                     : SecretServiceCredentialStore::unavailableMessage()};
    }
    GList *items = found.items;
    if (!items) {
        return {};
    }
    auto *item = static_cast<SecretItem *>(items->data);
    SecretValue *value = keyring.itemLocked(item) ? nullptr : keyring.itemSecret(item);
    if (!value) {
        // The prompt was dismissed (or the keyring refused): the item is there but could not be read.
        logFailure("unlock", nullptr);
        return {.value = std::nullopt, .failure = SecretServiceCredentialStore::lockedMessage()};
    }
    gsize length = 0;
    const gchar *bytes = keyring.valueGet(value, &length);
    QByteArray result(bytes, static_cast<qsizetype>(length));
    keyring.valueUnref(value);
    return {.value = std::move(result), .failure = std::nullopt};
}

// Deletes every item at the address, unlocking locked ones first (which may show the keyring's prompt): a delete
// that skipped a locked item would leave the sign-in stored while saying it went. False when an item stays, because
// it is still locked or the keyring refused; nothing to delete is no failure.
bool deleteUnlocking(const HvSecretModule &keyring, const Address &a, GCancellable *cancellable)
{
    const Found found(keyring,
                      a,
                      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK),
                      cancellable);
    if (!found.reached) {
        return false;
    }
    if (found.error) {
        logFailure("delete", found.error.get());
        return false;
    }
    GList *items = found.items;
    GError *rawError = nullptr;
    ErrorPtr error;
    bool deleted = true;
    for (GList *entry = items; entry; entry = entry->next) {
        auto *item = static_cast<SecretItem *>(entry->data);
        if (keyring.itemLocked(item)) {
            logFailure("unlock", nullptr);
            deleted = false;
            continue;
        }
        rawError = nullptr;
        if (!keyring.itemDelete(item, cancellable, &rawError)) {
            error.reset(rawError);
            logFailure("delete", error.get());
            deleted = false;
        }
    }
    return deleted;
}

} // namespace

// The store's worker: one thread, started on first use, running the store's background work in order.
struct SecretServiceCredentialStore::Pending
{
    //! The keyring's calls and the store's two cancellables, made together by the first thread that asks the
    //! keyring: a store made at launch opens nothing until it is used, and its worker opens it off the main thread.
    struct Keyring
    {
        const HvSecretModule *api = nullptr;
        //! Dismisses reads' prompts: at the application's quit and when the store goes.
        GCancellable *reads = nullptr;
        //! Ends writes and deletes still waiting once the store has given them their time.
        GCancellable *writes = nullptr;
    };
    std::mutex keyringMutex;
    std::optional<Keyring> keyring; // guarded by keyringMutex
    bool readsCancelled = false; // guarded by keyringMutex: asked before the keyring was opened
    bool writesCancelled = false; // guarded by keyringMutex

    ~Pending()
    {
        if (keyring && keyring->api) {
            g_object_unref(keyring->reads);
            g_object_unref(keyring->writes);
        }
    }

    //! The opened keyring, or null when its module cannot be opened (logged once).
    const Keyring *openKeyring()
    {
        const std::lock_guard lock(keyringMutex);
        if (!keyring) {
            Keyring opened;
            opened.api = keyringModule();
            if (opened.api) {
                opened.reads = opened.api->cancellableNew();
                opened.writes = opened.api->cancellableNew();
                if (readsCancelled) {
                    opened.api->cancellableCancel(opened.reads);
                }
                if (writesCancelled) {
                    opened.api->cancellableCancel(opened.writes);
                }
            }
            keyring = opened;
        }
        return keyring->api ? &*keyring : nullptr;
    }

    void cancelReads()
    {
        const std::lock_guard lock(keyringMutex);
        readsCancelled = true;
        if (keyring && keyring->api) {
            keyring->api->cancellableCancel(keyring->reads);
        }
    }

    void cancelWrites()
    {
        const std::lock_guard lock(keyringMutex);
        writesCancelled = true;
        if (keyring && keyring->api) {
            keyring->api->cancellableCancel(keyring->writes);
        }
    }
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
        cancelReads();
        cancelWrites();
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
            pending->cancelReads();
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
                     pending = m_pending.get()] {
        // The store's destructor waits for its worker, so the pending state outlives this job.
        const Pending::Keyring *keyring = pending->openKeyring();
        promise->addResult(keyring ? searchUnlocking(*keyring->api, address, keyring->reads)
                                   : CredentialRead{.value = std::nullopt, .failure = unavailableMessage()});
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
    const Pending::Keyring *keyring = m_pending->openKeyring();
    if (!keyring) {
        return std::nullopt;
    }
    return lookup(*keyring->api, Address(service, account, accessGroup), "read", keyring->writes).value;
}

bool SecretServiceCredentialStore::insertIfAbsent(const QByteArray &data,
                                                  const QString &service,
                                                  const QString &account,
                                                  const std::optional<QString> &accessGroup)
{
    // The Secret Service has no atomic add-if-absent. A writer in another process can slip in between the
    // look-up and the store; callers that care (the session vault's migration) read the item back.
    const Pending::Keyring *keyring = m_pending->openKeyring();
    if (!keyring) {
        return false;
    }
    const Lookup existing = lookup(*keyring->api, Address(service, account, accessGroup), "insert", keyring->writes);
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
    const Pending::Keyring *keyring = m_pending->openKeyring();
    if (!keyring) {
        return false;
    }
    const Address a(service, account, accessGroup);
    const QByteArray label = "Hovella " + a.service + " (" + a.account + ")";
    SecretValue *value = keyring->api->valueNew(data.constData(), data.size(), "application/octet-stream");
    GError *rawError = nullptr;
    // Storing replaces an item with exactly these attributes, which makes this add-or-update.
    const gboolean ok = keyring->api->passwordStore(schema(),
                                                    a.attributes().get(),
                                                    SECRET_COLLECTION_DEFAULT,
                                                    label.constData(),
                                                    value,
                                                    keyring->writes,
                                                    &rawError);
    keyring->api->valueUnref(value);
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
    const Pending::Keyring *keyring = m_pending->openKeyring();
    if (!keyring) {
        return false;
    }
    return deleteUnlocking(*keyring->api, Address(service, account, accessGroup), keyring->writes);
}

} // namespace hv
