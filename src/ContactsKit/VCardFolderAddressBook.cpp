/*
 * Turns a folder of vCard files into contact entries. readEntries goes through the files in path
 * order, labels the numbers and merges cards that share a UID; rawContacts and deviceContacts each
 * run it anew, the first keeping file order and dropping labels, the second sorting by name. The
 * file order matters, because the first card with a UID fixes the entry's id and, unless blank,
 * its name. The static functions only find folders and files and need no instance.
 */
#include "ContactsKit/VCardFolderAddressBook.h"

#include "ContactsKit/ContactMatching.h"
#include "ContactsKit/Logging.h"
#include "ContactsKit/VCardParser.h"

#include <QCollator>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStandardPaths>

#include <algorithm>

namespace hv {

using namespace Qt::StringLiterals;

namespace {

// Labels some exporters write as "_$!<Mobile>!$_" in an X-ABLabel of the number's group.
std::optional<QString> appleLabel(const QString &inner)
{
    // Keys are lower case because the lookup lowers its argument: "HomeFax" finds "homefax" and
    // gives the label for "home fax". For an unknown name the caller shows the inner text itself.
    static const QHash<QString, const char *> known{
        {u"mobile"_s, "mobile"},
        {u"iphone"_s, "iPhone"},
        {u"main"_s, "main"},
        {u"home"_s, "home"},
        {u"work"_s, "work"},
        {u"other"_s, "other"},
        {u"pager"_s, "pager"},
        {u"homefax"_s, "home fax"},
        {u"workfax"_s, "work fax"},
        {u"otherfax"_s, "other fax"},
    };
    const auto found = known.constFind(inner.toLower());
    if (found == known.cend()) {
        return std::nullopt;
    }
    return localizedPhoneLabel(*found);
}

// The label of the number's group wins over its types. Among types the order of the tests decides,
// so a number marked both CELL and HOME is a mobile one.
std::optional<QString> phoneLabel(const VCardTelephone &tel, const VCard &card)
{
    if (!tel.group.isEmpty()) {
        const auto custom = card.groupLabels.constFind(tel.group);
        if (custom != card.groupLabels.cend() && !custom->isEmpty()) {
            if (custom->startsWith(u"_$!<"_s) && custom->endsWith(u">!$_"_s)) {
                // Prefix and suffix have four characters each: "_$!<HomeFax>!$_" has 15, so mid(4,
                // 7) leaves "HomeFax".
                const QString inner = custom->mid(4, custom->size() - 8);
                return appleLabel(inner).value_or(inner);
            }
            return *custom; // the user's own label, shown as written
        }
    }
    // The comparison is case-sensitive and counts on types in upper case.
    const auto has = [&tel](const char *type) {
        return tel.types.contains(QLatin1StringView(type));
    };
    if (has("IPHONE")) {
        return localizedPhoneLabel("iPhone");
    }
    if (has("CELL") || has("MOBILE")) {
        return localizedPhoneLabel("mobile");
    }
    if (has("MAIN")) {
        return localizedPhoneLabel("main");
    }
    // Has to come before HOME and WORK: a home fax carries both FAX and HOME and would otherwise
    // be labelled as a plain home number.
    if (has("FAX")) {
        return localizedPhoneLabel(has("HOME") ? "home fax" : has("WORK") ? "work fax" : "other fax");
    }
    if (has("PAGER")) {
        return localizedPhoneLabel("pager");
    }
    if (has("HOME")) {
        return localizedPhoneLabel("home");
    }
    if (has("WORK")) {
        return localizedPhoneLabel("work");
    }
    if (has("OTHER")) {
        return localizedPhoneLabel("other");
    }
    return std::nullopt;
}

// A card without a structured name (vCard 4.0 needs only FN) is named by FN, unless it is an organisation's card.
QString cardName(const VCard &card)
{
    QString given = card.givenName;
    // An FN of "Ann Lee" without a structured name becomes the given name as a whole. An FN that
    // only repeats the organisation is not taken, which leaves contactDisplayName with the
    // organisation alone.
    if (given.isEmpty() && card.familyName.isEmpty() && card.formattedName && !card.isOrganization
        && *card.formattedName != card.organization) {
        given = *card.formattedName;
    }
    return contactDisplayName(given, card.familyName, card.organization);
}

} // namespace

VCardFolderAddressBook::VCardFolderAddressBook(QString folder)
    : m_folder(std::move(folder))
{ }

QStringList VCardFolderAddressBook::vCardFiles(const QString &folder)
{
    QStringList files;
    // Without QDir::CaseSensitive the patterns match CARD.VCF as well.
    QDirIterator it(folder,
                    {u"*.vcf"_s, u"*.vcard"_s},
                    QDir::Files | QDir::NoDotAndDotDot | QDir::AllDirs,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // AllDirs returns directories whatever their name, so they are dropped here, one called
        // old.vcf included.
        if (it.fileInfo().isFile()) {
            files.append(path);
        }
    }
    // The iterator promises no order. Sorting makes the merging of linked cards come out the same
    // on each read.
    std::sort(files.begin(), files.end());
    return files;
}

QStringList VCardFolderAddressBook::candidateFolders()
{
    QStringList folders;
    const QString fromEnvironment = qEnvironmentVariable("HOVELLA_CONTACTS_DIR");
    if (!fromEnvironment.isEmpty()) {
        folders.append(fromEnvironment);
    }
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QString home = QDir::homePath();
    // The app's own folder must stay last, because defaultFolder falls back on the last entry.
    folders << dataHome + u"/contacts"_s << home + u"/.contacts"_s << home + u"/Contacts"_s
            << dataHome + u"/hovella/contacts"_s;
    return folders;
}

QString VCardFolderAddressBook::defaultFolder()
{
    const QStringList folders = candidateFolders();
    // A folder from the environment that does not exist is passed over like any other. The list is
    // never empty, as four folders are added without condition, but the fallback may not exist
    // yet.
    for (const QString &folder : folders) {
        if (QFileInfo(folder).isDir()) {
            return folder;
        }
    }
    return folders.last();
}

QList<VCardFolderAddressBook::Entry> VCardFolderAddressBook::readEntries() const
{
    const QFileInfo info(m_folder);
    // Listing a folder needs the read permission and reaching its files the execute permission.
    // Unchecked, a folder without them would pass for an empty address book.
    if (m_folder.isEmpty() || !info.isDir() || !info.isReadable() || !info.isExecutable()) {
        throw AddressBookError(u"address book folder missing or unreadable: "_s + m_folder);
    }
    QList<Entry> entries;
    // Maps a UID to a position in entries, not to a pointer, since appending may move the
    // elements. Positions hold because nothing is removed until all files are read.
    QHash<QString, qsizetype> byUid;
    const QDir root(m_folder);
    const QStringList files = vCardFiles(m_folder);
    for (const QString &path : files) {
        QFile file(path);
        if (file.size() > kMaxFileBytes) {
            qCWarning(lcContacts, "vcard skipped file=%s reason=too-large bytes=%lld", qPrintable(path), file.size());
            continue;
        }
        if (!file.open(QIODevice::ReadOnly)) {
            qCWarning(lcContacts, "vcard skipped file=%s reason=%s", qPrintable(path), qPrintable(file.errorString()));
            continue;
        }
        // Read at most the cap even when the file grew after the size check.
        const QByteArray data = file.read(kMaxFileBytes);
        const VCardParseResult parsed = parseVCards(data);
        if (parsed.badCards > 0) {
            qCWarning(lcContacts, "vcard file=%s bad_cards=%lld", qPrintable(path), qint64(parsed.badCards));
        }
        const QString relative = root.relativeFilePath(path);
        for (qsizetype i = 0; i < parsed.cards.size(); ++i) {
            const VCard &card = parsed.cards[i];
            QList<LabeledPhoneNumber> numbers;
            for (const VCardTelephone &tel : card.telephones) {
                numbers.append({phoneLabel(tel, card), tel.number});
            }
            // Cards without a UID are never linked, or unrelated people would end up in one entry.
            const auto linked = card.uid.isEmpty() ? byUid.cend() : byUid.constFind(card.uid);
            if (linked != byUid.cend()) {
                // Another card of the same person: one entry, with the numbers it does not have yet.
                Entry &entry = entries[*linked];
                if (entry.name.isEmpty()) {
                    entry.name = cardName(card);
                }
                for (const LabeledPhoneNumber &number : numbers) {
                    // Numbers are compared as written: "555 0100" and "555-0100" both stay. For an
                    // equal number the label read first is kept.
                    const bool known = std::any_of(entry.numbers.cbegin(),
                                                   entry.numbers.cend(),
                                                   [&number](const LabeledPhoneNumber &existing) {
                                                       return existing.number == number.number;
                                                   });
                    if (!known) {
                        entry.numbers.append(number);
                    }
                }
                continue;
            }
            if (!card.uid.isEmpty()) {
                byUid.insert(card.uid, entries.size());
            }
            // Without a UID, the second parsed card of family/all.vcf gets the id
            // "family/all.vcf#1". Such an id changes when the file is renamed or its cards are
            // reordered.
            const QString id = card.uid.isEmpty() ? relative + u'#' + QString::number(i) : card.uid;
            entries.append({id, cardName(card), std::move(numbers)});
        }
    }
    // Left to the end because a card without numbers may get some from a linked card in a later
    // file, and an earlier removal would shift the positions in byUid.
    entries.removeIf([](const Entry &entry) {
        return entry.numbers.isEmpty();
    });
    return entries;
}

QList<RawContact> VCardFolderAddressBook::rawContacts() const
{
    QList<RawContact> out;
    const QList<Entry> entries = readEntries();
    for (const Entry &entry : entries) {
        QStringList numbers;
        for (const LabeledPhoneNumber &number : entry.numbers) {
            numbers.append(number.number);
        }
        // Entries with a blank name go out too: the engine uploads their numbers.
        out.append({entry.name, numbers});
    }
    return out;
}

QList<DeviceContact> VCardFolderAddressBook::deviceContacts() const
{
    QList<DeviceContact> out;
    const QList<Entry> entries = readEntries();
    for (const Entry &entry : entries) {
        out.append({entry.id, entry.name, orderedByPreferredLabel(entry.numbers)});
    }
    // Follows the application's default locale. Names that differ only in case compare equal, and
    // the stable sort then keeps them in file order.
    QCollator collator{QLocale()};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(out.begin(), out.end(), [&collator](const DeviceContact &a, const DeviceContact &b) {
        return collator.compare(a.name, b.name) < 0;
    });
    return out;
}

} // namespace hv
