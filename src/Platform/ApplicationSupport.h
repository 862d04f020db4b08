#pragma once

#include <QString>
#include <QStringList>

namespace hv {

//! The folder below the data home that holds every file of the app's own: one name, as for its settings and cache.
inline constexpr auto kApplicationDataFolder = "hovella";

//! The user's directory for application data that is not a preference (XDG data home, ~/.local/share);
//! the application keeps its files in its `kApplicationDataFolder` below it. The first call moves what earlier
//! versions kept elsewhere below it (a "Hovella" folder, the profile photos at its top) into that folder.
QString applicationSupportDirectory();

//! The folders of the app's own files: its settings (and those QSettings keeps under the organization's name), its
//! data and its cache, below the user's configuration, data and cache homes.
QStringList applicationFolders();

//! Moves what earlier versions kept in `dataHome` ("Hovella/…", "ProfilePhotos") into its `kApplicationDataFolder`,
//! never over a file already there; what cannot be moved stays where it was. Returns the app's folder.
QString gatherApplicationData(const QString &dataHome);

} // namespace hv
