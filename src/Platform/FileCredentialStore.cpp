/*
 * Keeps credential items as one JSON object whose "items" array holds, for each item, three key
 * strings and the secret in Base64. Nothing is cached: reading and changing both start by loading
 * the whole file into a map, and a change then writes the whole map back through OwnerOnlyFile. A
 * load that fails ends the operation before anything is stored, so contents that could not be
 * understood are not replaced.
 */
#include "Platform/FileCredentialStore.h"

#include "Platform/OwnerOnlyFile.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace hv {

using namespace Qt::StringLiterals;

FileCredentialStore::FileCredentialStore(QString path)
    : m_path(std::move(path))
{ }

std::optional<FileCredentialStore::Items> FileCredentialStore::load() const
{
    QFile file(m_path);
    // A missing file is an empty store rather than an error, so the first write can create it.
    if (!file.exists()) {
        return Items{};
    }
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
        return std::nullopt;
    }
    const QJsonValue itemsValue = doc.object().value("items"_L1);
    if (!itemsValue.isArray()) {
        return std::nullopt;
    }
    Items items;
    for (const QJsonValue &entry : itemsValue.toArray()) {
        const QJsonObject o = entry.toObject();
        const QJsonValue service = o.value("service"_L1);
        const QJsonValue account = o.value("account"_L1);
        const QJsonValue group = o.value("access_group"_L1);
        const QJsonValue data = o.value("data"_L1);
        // One malformed entry rejects the whole file: if it were skipped, the next store() would
        // drop it for good. An entry that is no object at all turns into an empty one and fails
        // here too.
        if (!service.isString() || !account.isString() || !group.isString() || !data.isString()) {
            return std::nullopt;
        }
        // Without the abort option, Qt skips invalid characters and would hand back a silently
        // altered secret.
        auto decoded =
            QByteArray::fromBase64Encoding(data.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) {
            return std::nullopt;
        }
        items[Key{service.toString(), account.toString(), group.toString()}] = *decoded;
    }
    return items;
}

bool FileCredentialStore::store(const Items &items) const
{
    QJsonArray array;
    for (const auto &[key, data] : items) {
        // The secret may be any bytes, which a JSON string cannot carry, hence Base64; its output
        // is ASCII, so Latin-1 loses nothing.
        array.append(QJsonObject{
            {u"service"_s, std::get<0>(key)},
            {u"account"_s, std::get<1>(key)},
            {u"access_group"_s, std::get<2>(key)},
            {u"data"_s, QString::fromLatin1(data.toBase64())},
        });
    }
    const QByteArray bytes = QJsonDocument(QJsonObject{{u"items"_s, array}}).toJson(QJsonDocument::Compact);
    return OwnerOnlyFile::writeAtomically(m_path, bytes);
}

std::optional<QByteArray> FileCredentialStore::read(const QString &service,
                                                    const QString &account,
                                                    const std::optional<QString> &accessGroup) const
{
    const auto items = load();
    if (!items) {
        return std::nullopt;
    }
    // Reads and changes all pass the group through normalizedGroup, so an item is looked up under
    // the key it was stored with.
    const auto it = items->find(Key{service, account, normalizedGroup(accessGroup)});
    if (it == items->end()) {
        return std::nullopt;
    }
    return it->second;
}

bool FileCredentialStore::insertIfAbsent(const QByteArray &data,
                                         const QString &service,
                                         const QString &account,
                                         const std::optional<QString> &accessGroup)
{
    auto items = load();
    if (!items) {
        return false;
    }
    const auto [it, inserted] = items->emplace(Key{service, account, normalizedGroup(accessGroup)}, data);
    Q_UNUSED(it);
    // emplace leaves an existing item untouched, and the file is then not rewritten. False
    // therefore means either that the item was there already or that loading or storing failed.
    return inserted && store(*items);
}

bool FileCredentialStore::write(const QByteArray &data,
                                const QString &service,
                                const QString &account,
                                const std::optional<QString> &accessGroup)
{
    auto items = load();
    if (!items) {
        return false;
    }
    (*items)[Key{service, account, normalizedGroup(accessGroup)}] = data;
    return store(*items);
}

bool FileCredentialStore::remove(const QString &service,
                                 const QString &account,
                                 const std::optional<QString> &accessGroup)
{
    auto items = load();
    if (!items) {
        return false; // an unreadable file may still hold the item
    }
    // An item that is not there counts as removed, without rewriting the file.
    if (items->erase(Key{service, account, normalizedGroup(accessGroup)}) == 0) {
        return true;
    }
    return store(*items);
}

} // namespace hv
