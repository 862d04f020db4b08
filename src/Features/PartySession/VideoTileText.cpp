/*
 * Works out what a participant's tile says and which face image a bot gets, from plain values. A
 * bot's name goes through botFaceName to one of the fixed faces, and that face name through
 * botFaceSource to a resource URL. The only state that changes between calls is the cache in
 * botFaceSource.
 */
#include "Features/PartySession/VideoTileText.h"

#include <QCoreApplication>
#include <QHash>
#include <QImageReader>
#include <QStringTokenizer>

#include <cstdint>

using namespace Qt::StringLiterals;

namespace hv::partysession::tiletext {
namespace {

const QString kRobotFace = QString::fromUcs4(U"\U0001F916");

} // namespace

QString initials(const QString &displayName)
{
    QString result;
    int words = 0;
    for (const auto piece : QStringTokenizer(displayName, u' ', Qt::SkipEmptyParts)) {
        // The third word ends the loop: "Ann Marie Smith" gives "AM", and a single word gives one
        // letter.
        if (words++ == 2) {
            break;
        }
        // The first character, keeping a surrogate pair whole.
        const qsizetype length = piece.size() > 1 && piece.at(0).isHighSurrogate() ? 2 : 1;
        result += piece.left(length);
    }
    return result.toUpper();
}

QString accessibilityText(const QString &displayName, bool isViewer, bool hasVideo, bool isMuted, bool isSpeaking)
{
    QString text = isViewer ? QCoreApplication::translate("VideoTile", "You") : displayName;
    if (hasVideo) {
        text += QCoreApplication::translate("VideoTile", ", video live");
    }
    if (!isViewer && isMuted) {
        text += QCoreApplication::translate("VideoTile", ", muted");
    }
    if (isSpeaking) {
        text += QCoreApplication::translate("VideoTile", ", speaking");
    }
    return text;
}

QString muteBadgeIdentifier(bool isViewer, int index)
{
    return isViewer ? u"party.selfMutedBadge"_s : u"party.remoteMutedBadge."_s + QString::number(index);
}

const QStringList &botFaceNames()
{
    // The order and the count of eight are part of the result: botFaceName indexes this list by
    // hash modulo 8, so reordering it gives bots other faces.
    static const QStringList
        names{u"maya"_s, u"leo"_s, u"ruby"_s, u"theo"_s, u"nina"_s, u"ezra"_s, u"iris"_s, u"otis"_s};
    return names;
}

std::optional<QString> botFaceName(const QString &displayName)
{
    // Tested on the untrimmed name, so a space after the emoji means no bot face.
    if (!displayName.endsWith(kRobotFace)) {
        return std::nullopt;
    }
    QString key = displayName;
    key.remove(kRobotFace);
    key = key.trimmed().toLower();
    if (botFaceNames().contains(key)) {
        return key;
    }
    std::uint64_t hash = 5381;
    for (const char byte : key.toUtf8()) {
        // The unsigned cast gives non-ASCII bytes the same value whether or not char is signed,
        // and overflow simply wraps. For the key "a", 5381 * 33 + 97 = 177670, which is 6 modulo
        // 8: "iris". An empty key keeps 5381, which gives 5: "ezra".
        hash = hash * 33 + static_cast<unsigned char>(byte);
    }
    return botFaceNames().at(static_cast<qsizetype>(hash % 8));
}

QString botFaceSource(const QString &faceName)
{
    // Never emptied: a face once found, or found missing, is not looked up again.
    static QHash<QString, QString> cache;
    const QString resource = u"bot-"_s + faceName;
    if (const auto found = cache.constFind(resource); found != cache.constEnd()) {
        return *found;
    }
    const QString path = u":/Hv/PartySession/BotFaces/"_s + resource + u".jpg"_s;
    QImageReader reader(path);
    // The path already begins with ":/", so the prefix makes it a "qrc:/" URL. An empty text is
    // cached too, and the lookup above tells it from an absent entry.
    const QString source = reader.canRead() ? u"qrc"_s + path : QString();
    cache.insert(resource, source);
    return source;
}

} // namespace hv::partysession::tiletext
