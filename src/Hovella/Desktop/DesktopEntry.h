#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace hv::DesktopEntry {

//! The desktop file id; also the application's desktop file name, so the desktop matches its windows to it.
inline constexpr auto kFileName = "dev.hovella.app.desktop";

//! The entry that launches `executable` for a hovella: link (the link is passed as the last argument).
QString contents(const QString &executable);
//! The user's entry: "$XDG_DATA_HOME/applications/dev.hovella.app.desktop".
QString userPath();

enum class Outcome { Current, Written, Failed };
//! Writes the entry to `path` when it is missing or differs (the app moved, an older version); atomic.
Outcome ensure(const QString &path, const QString &executable);

//! The user's copy of the app icon in the icon theme: "$XDG_DATA_HOME/icons/hicolor/scalable/apps/dev.hovella.app.svg".
QString userIconPath();
//! Writes `svg` to `path` when it is missing or differs; atomic.
Outcome ensureFile(const QString &path, const QByteArray &contents);

//! The pixel sizes of the icon that are written beside the scalable one: notification servers and trays that
//! look icons up by name read no SVG.
inline constexpr int kIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

//! Where desktop entries and icons live: the user's data folder and the system's ($XDG_DATA_HOME, $XDG_DATA_DIRS).
struct DataDirs
{
    QString home;
    QStringList system;
    static DataDirs current();
};

//! Whether a packaged entry of this name (in a system data folder) already launches `executable`.
bool packagedEntryLaunches(const DataDirs &dirs, const QString &executable);
//! Whether the entry text is one the app writes (for any executable), not one the user wrote or edited.
bool isWrittenByApp(const QByteArray &entry);

//! At each launch: the user's entry and scalable icon for an app run from where no package put it (a build, a folder
//! of its own), refreshed when stale; for a packaged app, none, and the user's copies the app wrote before are removed
//! so they do not shadow the package's. Returns whether the user's entries changed (the desktop's cache is stale).
bool refreshForLaunch(const DataDirs &dirs, const QString &executable, const QByteArray &svgIcon);
//! After the launch's first frame: the icon's pixel sizes beside the user's scalable copy, rendered where missing or
//! older than it; none without that copy (a packaged app's icons are the package's).
void refreshIconSizes(const DataDirs &dirs, const QByteArray &svgIcon);

} // namespace hv::DesktopEntry
