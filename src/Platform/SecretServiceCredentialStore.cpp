#include "Platform/SecretServiceCredentialStore.h"

#include "Platform/AppProfile.h"
#include "Platform/Logging.h"

#include <memory>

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

Lookup lookup(const Address &a, const char *operation)
{
    GError *rawError = nullptr;
    SecretValue *value = secret_password_lookupv_binary_sync(schema(), a.attributes().get(), nullptr, &rawError);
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

} // namespace

std::optional<QByteArray> SecretServiceCredentialStore::read(const QString &service,
                                                             const QString &account,
                                                             const std::optional<QString> &accessGroup) const
{
    return lookup(Address(service, account, accessGroup), "read").value;
}

bool SecretServiceCredentialStore::insertIfAbsent(const QByteArray &data,
                                                  const QString &service,
                                                  const QString &account,
                                                  const std::optional<QString> &accessGroup)
{
    // The Secret Service has no atomic add-if-absent. A writer in another process can slip in between the
    // look-up and the store; callers that care (the session vault's migration) read the item back.
    const Lookup existing = lookup(Address(service, account, accessGroup), "insert");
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
                                                           nullptr,
                                                           &rawError);
    secret_value_unref(value);
    ErrorPtr error(rawError);
    if (error || !ok) {
        logFailure("write", error.get());
        return false;
    }
    return true;
}

void SecretServiceCredentialStore::remove(const QString &service,
                                          const QString &account,
                                          const std::optional<QString> &accessGroup)
{
    const Address a(service, account, accessGroup);
    GError *rawError = nullptr;
    secret_password_clearv_sync(schema(), a.attributes().get(), nullptr, &rawError);
    ErrorPtr error(rawError);
    if (error) {
        logFailure("delete", error.get());
    }
}

} // namespace hv
