#pragma once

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

} // namespace hv::DesktopEntry
