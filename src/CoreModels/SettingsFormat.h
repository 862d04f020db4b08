#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QSettings>

namespace hv {

//! The format of every settings file the app keeps: the INI text of QSettings::IniFormat, so files written before
//! still read and can be read back by it, saved so that a failed save never takes the place of the file. QSettings
//! writes into a temporary file that it renames over the old one, but Qt keeps the last bytes of that write in a
//! buffer and renames even when writing them out fails (a full disk): the old file was replaced by an empty one.
//! This format writes its text out itself, where such a failure shows and stops the save, makes the file
//! readable by its owner only and syncs it to disk before QSettings may rename it.
namespace SettingsFormat {

//! The format to hand QSettings (registered on first use), for files named "<name>.conf".
QSettings::Format format();

//! The INI text of `settings`: sections by the first part of a key ("Window/size" in [Window]), the others under
//! [General]; values as QSettings::IniFormat writes them.
QByteArray encode(const QSettings::SettingsMap &settings);

//! The settings in INI `text`, as QSettings::IniFormat reads them; false when a line is neither a section, a
//! setting nor a comment (the settings of the other lines are still read).
bool decode(QByteArrayView text, QSettings::SettingsMap &settings);

} // namespace SettingsFormat

} // namespace hv
