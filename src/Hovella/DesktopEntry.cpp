/*
 * Builds the text of the user's desktop entry and brings files on disk in line with wanted bytes.
 * ensure() encodes what contents() returns and passes it to ensureFile(), which rewrites a file
 * only when its bytes differ. Nothing is remembered between calls; the file itself is the only
 * record.
 */
#include "Hovella/DesktopEntry.h"

#include "Hovella/Logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace hv::DesktopEntry {

namespace {

//! One argument of an Exec key: quoted when it holds anything but plain characters, with the characters that
//! are special inside quotes escaped; then every backslash doubled, as string values of the format need.
QString execArgument(const QString &argument)
{
    static const QString plain = u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+"_s;
    const bool needsQuotes = argument.isEmpty() || std::any_of(argument.begin(), argument.end(), [](QChar c) {
                                 return !plain.contains(c);
                             });
    QString value = argument;
    // A percent sign starts a field code in an Exec key, so a literal one is written twice. It is
    // not a plain character either: `50%` comes out as `"50%%"`.
    value.replace(u'%', u"%%"_s);
    if (needsQuotes) {
        QString quoted;
        for (const QChar c : value) {
            if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') {
                quoted += u'\\';
            }
            quoted += c;
        }
        value = u'"' + quoted + u'"';
    }
    // Doubling comes last so that it covers the backslashes added by quoting too: `/a$b` becomes
    // `"/a\$b"`, then `"/a\\$b"`, and one literal backslash ends as four.
    return value.replace(u'\\', u"\\\\"_s);
}

} // namespace

QString contents(const QString &executable)
{
    QString text;
    text += u"[Desktop Entry]\n"_s;
    text += u"Type=Application\n"_s;
    text += u"Name=Hovella\n"_s;
    text += u"Comment=Live video hangs with your friends\n"_s;
    text += u"Exec="_s + execArgument(executable) + u" %u\n"_s;
    text += u"Icon=dev.hovella.app\n"_s;
    text += u"Terminal=false\n"_s;
    text += u"Categories=Network;InstantMessaging;VideoConference;\n"_s;
    text += u"MimeType=x-scheme-handler/hovella;\n"_s;
    text += u"StartupNotify=true\n"_s;
    text += u"StartupWMClass=dev.hovella.app\n"_s;
    return text;
}

QString userPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + u"/applications/"_s
        + QLatin1StringView(kFileName);
}

Outcome ensure(const QString &path, const QString &executable)
{
    return ensureFile(path, contents(executable).toUtf8());
}

QString userIconPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
           + u"/icons/hicolor/scalable/apps/dev.hovella.app.svg"_s;
}

Outcome ensureFile(const QString &path, const QByteArray &wanted)
{
    QFile current(path);
    // A missing or unreadable file falls through to the write, like one that differs.
    if (current.open(QIODevice::ReadOnly) && current.readAll() == wanted) {
        return Outcome::Current;
    }
    current.close();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    // The data sits in a temporary file until commit() renames it, so a failure at any of these
    // steps leaves the old file in place.
    if (!file.open(QIODevice::WriteOnly) || file.write(wanted) != wanted.size() || !file.commit()) {
        qCWarning(lcApp) << "cannot write" << path << file.errorString();
        return Outcome::Failed;
    }
    return Outcome::Written;
}

} // namespace hv::DesktopEntry
