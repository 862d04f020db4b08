#pragma once

#include <QByteArray>
#include <QString>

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

} // namespace hv::DesktopEntry
