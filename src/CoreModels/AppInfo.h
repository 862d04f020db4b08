#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace hv {

//! The application's information values: typed values under fixed key names ("HovellaAPIBaseURL",
//! "CFBundleShortVersionString", …). They are fixed when the application is built and ship inside it.
using InfoDictionary = QVariantMap;

//! The dictionary built into this binary: a JSON object that the build generates from its cache variables
//! and embeds as a resource. Read once; nothing when the resource is missing or not a JSON object.
const std::optional<InfoDictionary> &bundledAppInfo();

//! Reads a JSON object into a dictionary: strings stay text, numbers and booleans keep their type, so a
//! number under a key that must hold text is told apart. Nothing for anything but a JSON object.
std::optional<InfoDictionary> parseAppInfo(const QByteArray &json);

//! The value under `key` when there is a dictionary, the key is in it and the value is text.
std::optional<QString> infoString(const std::optional<InfoDictionary> &info, const QString &key);

} // namespace hv
