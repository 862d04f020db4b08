/*
 * Keeps a list of entries in one JSON file, with the stage id as their key. Nothing is cached
 * between calls: each change reads the file, edits the list in memory and writes the whole list
 * back, so two changes must not overlap or the later write would lose the earlier one. An empty
 * path turns put, remove and take into no-ops before any file access. A failed write is logged and
 * not reported to the caller.
 */
#include "Features/Chat/ChatStagingJournal.h"

#include "Features/Chat/Logging.h"
#include "Platform/OwnerOnlyFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace hv {

using namespace Qt::StringLiterals;

namespace {

// A journal is a handful of entries; anything far larger is not ours and is not read.
constexpr qint64 kMaxJournalBytes = qint64(1) << 20;

} // namespace

ChatStagingJournal::ChatStagingJournal(QString path)
    : m_path(std::move(path))
{ }

QList<ChatStagingJournal::Entry> ChatStagingJournal::read() const
{
    QFile file(m_path);
    // The size is checked before the file is opened, so an oversized file is never loaded. The
    // limit is 1,048,576 bytes, and a file of exactly that size is still read.
    if (!file.exists() || file.size() > kMaxJournalBytes || !file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    QList<Entry> entries;
    // Broken JSON or a missing key gives an empty object or array here, so the loop runs zero
    // times and no error path is needed.
    for (const QJsonValue &value : document.object().value(u"items"_s).toArray()) {
        const QJsonObject item = value.toObject();
        const QUuid stageID(item.value(u"stage"_s).toString());
        const QUuid party(item.value(u"party"_s).toString());
        const QString filePath = item.value(u"file"_s).toString();
        // Entries are looked up by stage id and party, so one lacking either is skipped; the next
        // write then leaves it out of the file. An empty file path is let through.
        if (stageID.isNull() || party.isNull()) {
            continue;
        }
        Entry entry{stageID, PartyID(party), filePath, std::nullopt};
        // A missing or malformed asset id parses to a null QUuid and leaves the optional empty.
        if (const QUuid asset(item.value(u"asset"_s).toString()); !asset.isNull()) {
            entry.asset = AssetID(asset);
        }
        entries.append(entry);
    }
    return entries;
}

void ChatStagingJournal::write(const QList<Entry> &entries) const
{
    QJsonArray items;
    for (const Entry &entry : entries) {
        QJsonObject item{{u"stage"_s, entry.stageID.toString(QUuid::WithoutBraces)},
                         {u"party"_s, entry.party.description()},
                         {u"file"_s, entry.filePath}};
        if (entry.asset) {
            item.insert(u"asset"_s, entry.asset->description());
        }
        items.append(item);
    }
    // Whole or not at all: a full disk leaves the entries of the last write, never an emptied journal.
    if (!OwnerOnlyFile::makeOwnerOnlyDirectory(QFileInfo(m_path).absolutePath())
        || !OwnerOnlyFile::writeAtomically(
            m_path,
            QJsonDocument(QJsonObject{{u"items"_s, items}}).toJson(QJsonDocument::Compact))) {
        // Only a later launch's clean-up depends on it: the tray goes on.
        qCWarning(lcChat).noquote() << "the staging journal could not be written:" << std::strerror(errno);
    }
}

void ChatStagingJournal::put(const Entry &entry)
{
    if (!isEnabled()) {
        return;
    }
    QList<Entry> entries = read();
    // Replacing in place keeps the order and ensures that putting the same stage id twice, say
    // first without and then with an asset, leaves one entry.
    const auto found = std::ranges::find(entries, entry.stageID, &Entry::stageID);
    if (found != entries.end()) {
        *found = entry;
    } else {
        entries.append(entry);
    }
    write(entries);
}

void ChatStagingJournal::remove(const QUuid &stageID)
{
    if (!isEnabled()) {
        return;
    }
    QList<Entry> entries = read();
    // An unknown id removes nothing and costs no write.
    if (entries.removeIf([&](const Entry &entry) {
            return entry.stageID == stageID;
        })
        > 0) {
        write(entries);
    }
}

QList<ChatStagingJournal::Entry> ChatStagingJournal::take(const PartyID &party)
{
    if (!isEnabled()) {
        return {};
    }
    QList<Entry> entries = read();
    QList<Entry> taken;
    // The predicate collects and filters in one pass: with entries A1, B1, A2, taking party A
    // returns A1 and A2 and leaves B1 for its own chat.
    entries.removeIf([&](const Entry &entry) {
        if (entry.party != party) {
            return false;
        }
        taken.append(entry);
        return true;
    });
    if (!taken.isEmpty()) {
        write(entries);
    }
    return taken;
}

} // namespace hv
