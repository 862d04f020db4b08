/*
 * Puts the app's desktop entry and icons into the user's data folder, or clears them away where a
 * system entry already starts the same executable. refreshForLaunch makes that choice and handles
 * the entry and the scalable icon; refreshIconSizes belongs after it, since it renders PNGs only
 * where the scalable copy exists. Both write through ensureFile, which compares bytes first and
 * leaves a matching file untouched. The text from contents() is also the yardstick by which
 * isWrittenByApp recognises the app's own entry.
 */
#include "Hovella/Desktop/DesktopEntry.h"

#include "Hovella/Common/Logging.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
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
    // An empty argument is quoted too, or it would vanish from the command line.
    const bool needsQuotes = argument.isEmpty() || std::any_of(argument.begin(), argument.end(), [](QChar c) {
                                 return !plain.contains(c);
                             });
    QString value = argument;
    // A single percent sign starts a field code such as %u in an Exec key, so a literal one is
    // doubled.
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
    // The doubling comes last so that it also covers the backslashes added for quoting: /opt/my
    // $app becomes "/opt/my \$app" in the loop and "/opt/my \\$app" here.
    return value.replace(u'\\', u"\\\\"_s);
}

// The app's icon in the user's icon theme, at a size ("48x48") or "scalable".
QString iconPath(const QString &dataHome, const QString &size)
{
    const QString type = size == "scalable"_L1 ? u"svg"_s : u"png"_s;
    return dataHome + u"/icons/hicolor/"_s + size + u"/apps/dev.hovella.app."_s + type;
}

} // namespace

QString contents(const QString &executable)
{
    QString text;
    text += u"[Desktop Entry]\n"_s;
    text += u"Type=Application\n"_s;
    text += u"Name=Hovella\n"_s;
    text += u"Comment=Live video hangs with your friends\n"_s;
    // The %u stays outside the quoted argument, where the launcher replaces it with the link.
    text += u"Exec="_s + execArgument(executable) + u" %u\n"_s;
    text += u"Icon=dev.hovella.app\n"_s;
    text += u"Terminal=false\n"_s;
    text += u"Categories=Network;InstantMessaging;VideoConference;\n"_s;
    text += u"MimeType=x-scheme-handler/hovella;\n"_s;
    text += u"StartupNotify=true\n"_s;
    text += u"StartupWMClass=Hovella\n"_s;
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
    return iconPath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation), u"scalable"_s);
}

Outcome ensureFile(const QString &path, const QByteArray &wanted)
{
    QFile current(path);
    // A file that cannot be opened counts as different, so a missing one goes on to be written.
    if (current.open(QIODevice::ReadOnly) && current.readAll() == wanted) {
        return Outcome::Current;
    }
    current.close();
    // The result is not checked: without the folder, opening the file below fails and the outcome
    // is Failed.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // The data goes to a temporary file that replaces the target on commit, so a failure at any
    // step leaves the old file as it was.
    QSaveFile file(path);
    // Flushed before the commit, which would rename the file into place even when writing its last bytes failed.
    if (!file.open(QIODevice::WriteOnly) || file.write(wanted) != wanted.size() || !file.flush() || !file.commit()) {
        qCWarning(lcApp) << "cannot write" << path << file.errorString();
        return Outcome::Failed;
    }
    return Outcome::Written;
}

DataDirs DataDirs::current()
{
    DataDirs dirs{QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation), {}};
    for (const QString &dir : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
        // The standard locations include the user's own folder. Cleaned paths are compared, so a
        // trailing slash does not let it pass as a system folder.
        if (QDir::cleanPath(dir) != QDir::cleanPath(dirs.home)) {
            dirs.system << dir;
        }
    }
    return dirs;
}

namespace {

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A missing file reads as empty, which yields no program in execProgram and does not pass
    // isWrittenByApp.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The program an Exec line starts: its first argument, unquoted.
QString execProgram(const QByteArray &entry)
{
    for (const QByteArray &rawLine : entry.split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        // The first line that starts with Exec= decides; later ones, such as those of desktop
        // actions, are not read.
        if (!line.startsWith("Exec="_L1)) {
            continue;
        }
        const QString value = line.mid(5).trimmed();
        if (!value.startsWith(u'"')) {
            // Without quotes the program ends at the first space: "hovella %u" gives "hovella".
            return value.section(u' ', 0, 0);
        }
        QString program;
        for (qsizetype i = 1; i < value.size() && value.at(i) != u'"'; ++i) {
            if (value.at(i) == u'\\' && i + 1 < value.size()) {
                // Skips the backslash and takes the next character as it is, so an escaped quote
                // does not end the program.
                ++i;
            }
            program += value.at(i);
        }
        return program;
    }
    return {};
}

// The entry's lines but those that name the executable or changed between versions of the app.
QByteArrayList comparableLines(const QByteArray &entry)
{
    QByteArrayList lines;
    for (const QByteArray &line : entry.split('\n')) {
        // Every other line counts, in its order: an entry with one added or changed line no longer
        // compares equal and is treated as the user's.
        if (!line.startsWith("Exec=") && !line.startsWith("StartupWMClass=")) {
            lines << line;
        }
    }
    return lines;
}

} // namespace

bool packagedEntryLaunches(const DataDirs &dirs, const QString &executable)
{
    // Symbolic links are resolved on both sides, so an entry that names a link in /usr/bin matches
    // the executable it points to.
    const QString self = QFileInfo(executable).canonicalFilePath();
    for (const QString &dir : dirs.system) {
        const QByteArray entry = readFile(dir + u"/applications/"_s + QLatin1StringView(kFileName));
        QString program = execProgram(entry);
        if (program.isEmpty()) {
            continue;
        }
        if (!QDir::isAbsolutePath(program)) {
            // A bare program name is looked up in PATH; the result is empty when nothing is found,
            // and the loop moves on to the next folder.
            program = QStandardPaths::findExecutable(program);
        }
        if (!program.isEmpty() && QFileInfo(program).canonicalFilePath() == self) {
            return true;
        }
    }
    return false;
}

bool isWrittenByApp(const QByteArray &entry)
{
    // The empty executable does not matter, as the Exec line is left out on both sides.
    return comparableLines(entry) == comparableLines(contents(QString()).toUtf8());
}

bool refreshForLaunch(const DataDirs &dirs, const QString &executable, const QByteArray &svgIcon)
{
    const QString entryPath = dirs.home + u"/applications/"_s + QLatin1StringView(kFileName);
    if (packagedEntryLaunches(dirs, executable)) {
        // The package's entry and icons serve; copies of ours would shadow them, also after the package updates.
        const bool ours = isWrittenByApp(readFile(entryPath));
        // The entry decides for the icons as well: when it is absent or edited by the user, the
        // icon files stay.
        if (ours) {
            QFile::remove(entryPath);
            QFile::remove(iconPath(dirs.home, u"scalable"_s));
            for (const int size : kIconSizes) {
                QFile::remove(iconPath(dirs.home, u"%1x%1"_s.arg(size)));
            }
        }
        return ours;
    }
    // Current and Failed both count as unchanged. The icon's outcome is not reported either, so a
    // new icon alone returns false.
    const bool changed = ensure(entryPath, executable) == Outcome::Written;
    ensureFile(iconPath(dirs.home, u"scalable"_s), svgIcon);
    return changed;
}

void refreshIconSizes(const DataDirs &dirs, const QByteArray &svgIcon)
{
    const QFileInfo scalable(iconPath(dirs.home, u"scalable"_s));
    // The scalable copy marks an app that keeps its own icons; refreshForLaunch has to write it
    // first.
    if (!scalable.exists()) {
        return;
    }
    for (const int size : kIconSizes) {
        const QString path = iconPath(dirs.home, u"%1x%1"_s.arg(size));
        const QFileInfo png(path);
        if (!png.exists() || png.lastModified() < scalable.lastModified()) {
            QBuffer source;
            source.setData(svgIcon);
            QImageReader reader(&source, "svg");
            // Set before read(), so the SVG is drawn at the target size rather than scaled as a
            // finished bitmap.
            reader.setScaledSize(QSize(size, size));
            QByteArray png;
            QBuffer target(&png);
            target.open(QIODevice::WriteOnly);
            const QImage image = reader.read();
            if (image.isNull() || !image.save(&target, "PNG")) {
                qCWarning(lcApp) << "cannot render the app icon at" << size << reader.errorString();
                // One size that fails does not stop the others.
                continue;
            }
            ensureFile(path, png);
        }
    }
}

} // namespace hv::DesktopEntry
