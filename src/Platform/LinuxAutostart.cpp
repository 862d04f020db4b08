/*
 * Turns starting at login on and off through a desktop entry in the user's autostart folder.
 * Registering and hiding build the entry's whole text and pass it to writeEntry, which leaves an
 * identical file alone and otherwise replaces it. No state is remembered: status() parses the file
 * on each call, so a change made by a desktop tool shows up. The system directories matter only
 * when unregistering, where they decide between hiding and deleting.
 */
#include "Platform/LinuxAutostart.h"

#include "Platform/OwnerOnlyFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>

using namespace Qt::StringLiterals;

namespace hv {

namespace {

// The Exec key's quoting rules: arguments with reserved characters go in double quotes, inside which ", `, $
// and \ are escaped. The path is ours but may hold spaces (an AppImage in "My Apps").
QString quotedExecArgument(const QString &argument)
{
    static const QString reserved = QString::fromLatin1(" \t\n\"'\\><~|&;$*?#()`");
    // An empty argument needs quotes as well, or it would vanish from the command line.
    bool needsQuotes = argument.isEmpty();
    for (const QChar c : argument)
        needsQuotes = needsQuotes || reserved.contains(c);
    if (!needsQuotes)
        return argument;
    QString quoted = u"\""_s;
    for (const QChar c : argument) {
        // The escape goes before the character: /opt/a$b becomes "/opt/a\$b" with its quotes,
        // while /usr/bin/app has nothing reserved and was returned unchanged above.
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    return quoted + u'"';
}

// Desktop entries are key files, not INI: read the two keys that decide whether the entry runs by hand.
bool entryIsActive(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    bool inMainGroup = false;
    // An entry is active until a key says otherwise, so one with neither key counts as active.
    bool active = true;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        // A group header ends the group before it, so keys of the same name in other groups, such
        // as desktop actions, are ignored.
        if (line.startsWith(u'[')) {
            inMainGroup = line == "[Desktop Entry]"_L1;
            continue;
        }
        if (!inMainGroup)
            continue;
        const auto equals = line.indexOf(u'=');
        if (equals < 0)
            continue;
        // A comment line needs no check of its own: "#Hidden=true" gives the key "#Hidden", which
        // matches nothing below.
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        // Either key alone is enough to switch the entry off, and no later line switches it on
        // again.
        if (key == "Hidden"_L1 && value == "true"_L1)
            active = false;
        if (key == "X-GNOME-Autostart-enabled"_L1 && value == "false"_L1)
            active = false;
    }
    return active;
}

} // namespace

LinuxAutostart::LinuxAutostart(QString executable, QString configHome, QStringList systemConfigDirs)
    : m_executable(std::move(executable))
    , m_configHome(std::move(configHome))
    , m_systemConfigDirs(std::move(systemConfigDirs))
{
}

LinuxAutostart LinuxAutostart::forCurrentProcess()
{
    // Inside an AppImage the running binary lies on a temporary mount that is gone after exit. The
    // entry must name the image file itself, which the AppImage runtime puts in this variable.
    QString executable = qEnvironmentVariable("APPIMAGE");
    if (executable.isEmpty())
        executable = QCoreApplication::applicationFilePath();
    QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    // The XDG base directory rules have relative paths ignored, so one is treated like an unset
    // variable.
    if (configHome.isEmpty() || QDir::isRelativePath(configHome))
        configHome = QDir::homePath() + u"/.config"_s;
    QStringList systemDirs;
    for (const QString &dir : qEnvironmentVariable("XDG_CONFIG_DIRS").split(u':', Qt::SkipEmptyParts)) {
        if (QDir::isAbsolutePath(dir))
            systemDirs << dir;
    }
    // Also reached when the variable was set but held only relative paths.
    if (systemDirs.isEmpty())
        systemDirs << u"/etc/xdg"_s;
    return LinuxAutostart(executable, configHome, systemDirs);
}

QString LinuxAutostart::entryPath() const
{
    return m_configHome + u"/autostart/"_s + QLatin1StringView(kEntryName);
}

bool LinuxAutostart::hasSystemEntry() const
{
    for (const QString &dir : m_systemConfigDirs) {
        if (QFileInfo::exists(dir + u"/autostart/"_s + QLatin1StringView(kEntryName)))
            return true;
    }
    return false;
}

LoginItemStatus LinuxAutostart::status() const
{
    if (m_executable.isEmpty())
        return LoginItemStatus::NotFound;
    const QFileInfo entry(entryPath());
    // A missing entry and one that is switched off both read as NotRegistered; registerItem()
    // turns either into an active one.
    if (entry.isFile())
        return entryIsActive(entry.filePath()) ? LoginItemStatus::Enabled : LoginItemStatus::NotRegistered;
    return LoginItemStatus::NotRegistered;
}

std::optional<QString> LinuxAutostart::writeEntry(const QByteArray &contents)
{
    QFile current(entryPath());
    // An entry that cannot be opened is not an error here: it falls through to being written.
    if (current.open(QIODevice::ReadOnly) && current.readAll() == contents)
        return std::nullopt; // already so: nothing to write
    current.close();
    const QString dir = m_configHome + u"/autostart"_s;
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(dir))
        return u"Could not create the autostart folder %1."_s.arg(dir);
    // Whole or not at all: a full disk leaves the entry as it was.
    if (!OwnerOnlyFile::writeAtomically(entryPath(), contents))
        return u"Could not write %1: %2"_s.arg(entryPath(), QString::fromLocal8Bit(std::strerror(errno)));
    return std::nullopt;
}

std::optional<QString> LinuxAutostart::registerItem()
{
    if (m_executable.isEmpty())
        return u"Login-item registration is unavailable in this build."_s;
    // The option stands outside the quoted path so that it stays an argument of its own. The last
    // key is the one entryIsActive() checks, so registering also undoes a desktop tool having set
    // it to false.
    const QByteArray contents = "[Desktop Entry]\n"
                                "Type=Application\n"
                                "Name=Hovella\n"
                                "Exec="
        + quotedExecArgument(m_executable).toUtf8()
        + " --autostart\n"
          "Icon=dev.hovella.app\n"
          "Terminal=false\n"
          "X-GNOME-Autostart-enabled=true\n";
    return writeEntry(contents);
}

std::optional<QString> LinuxAutostart::unregisterItem()
{
    // A system-wide entry of the same name runs unless the user's entry hides it.
    if (hasSystemEntry())
        return writeEntry("[Desktop Entry]\nType=Application\nName=Hovella\nHidden=true\n");
    QFile entry(entryPath());
    // An entry that is already gone counts as success, so unregistering twice does no harm.
    if (!entry.exists() || entry.remove())
        return std::nullopt;
    return u"Could not remove %1: %2"_s.arg(entryPath(), entry.errorString());
}

void LinuxAutostart::openSettings()
{
    // Desktops keep startup applications in different tools; fall back to showing the folder itself.
    if (QProcess::startDetached(u"systemsettings"_s, {u"kcm_autostart"_s}))
        return;
    if (QProcess::startDetached(u"gnome-tweaks"_s, {}))
        return;
    const QString dir = m_configHome + u"/autostart"_s;
    // The folder may not exist before the first registration, and xdg-open needs something to
    // open.
    QDir().mkpath(dir);
    QProcess::startDetached(u"xdg-open"_s, {dir});
}

} // namespace hv
