// Fuzz target: the settings file check at launch, over whatever a damaged disk or another program left in the
// file. A file the check passes must read without a format error; a file that settings themselves then write must
// pass the check again, or a later launch would set the user's settings aside. The settings' own format reads every
// file as Qt's INI format does, and what it writes Qt reads back to the same settings: files move between the two.

#include "CoreModels/SettingsFormat.h"
#include "Platform/UserDefaults.h"

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void violated(const char *what, const QString &path)
{
    QFile file(path);
    (void)file.open(QIODevice::ReadOnly);
    std::fprintf(stderr, "%s\n%s\n", what, file.readAll().toHex().constData());
    std::abort();
}

//! A key both formats keep from a file but QSettings cannot be asked for: it tidies the slashes of a key it is
//! given (an empty key, a slash at either end, two in a row).
bool unaskable(const QString &key)
{
    return key.isEmpty() || key.startsWith(u'/') || key.endsWith(u'/') || key.contains(QStringLiteral("//"));
}

//! Every setting of `path` as Qt's own INI format reads it, and whether it read without a format error.
std::pair<QSettings::SettingsMap, bool> readByQt(const QString &path)
{
    QSettings settings(path, QSettings::IniFormat);
    QSettings::SettingsMap map;
    for (const QString &key : settings.allKeys()) {
        if (!unaskable(key)) {
            map.insert(key, settings.value(key));
        }
    }
    return {map, settings.status() == QSettings::NoError};
}

bool sameSettings(const QSettings::SettingsMap &a, const QSettings::SettingsMap &b)
{
    if (a.keys() != b.keys()) {
        return false;
    }
    for (auto it = a.cbegin(); it != a.cend(); ++it) {
        const QVariant &other = b.value(it.key());
        // A value that does not compare equal to itself (NaN) is compared by its text.
        if (it.value() != other && it.value().toString() != other.toString()) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static int argc = 1;
    static char name[] = "settings-fuzz";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);

    const QTemporaryDir folder;
    if (!folder.isValid()) {
        return 0;
    }
    // A new name each time: QSettings keeps the files it read parsed for the whole process.
    static int count = 0;
    const QString path = folder.filePath(QStringLiteral("hovella-%1.conf").arg(++count));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)
            || file.write(reinterpret_cast<const char *>(data), qint64(size)) != qint64(size)) {
            return 0;
        }
    }
    {
        const auto [qtRead, qtOk] = readByQt(path);
        QSettings::SettingsMap ours;
        const bool ok =
            hv::SettingsFormat::decode(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)), ours);
        ours.removeIf([](QSettings::SettingsMap::iterator entry) {
            return unaskable(entry.key());
        });
        if (ok != qtOk || !sameSettings(ours, qtRead)) {
            violated("the settings format reads a file otherwise than Qt's INI format", path);
        }
        const QString copy = folder.filePath(QStringLiteral("encoded-%1.conf").arg(count));
        QFile encoded(copy);
        if (encoded.open(QIODevice::WriteOnly) && encoded.write(hv::SettingsFormat::encode(ours)) >= 0) {
            encoded.close();
            if (!sameSettings(readByQt(copy).first, ours)) {
                violated("Qt's INI format reads what the settings format wrote otherwise", copy);
            }
        }
    }
    if (hv::UserDefaults::setAsideIfDamaged(path)) {
        if (QFile::exists(path)) {
            violated("a damaged file was set aside but is still in place", path);
        }
        return 0;
    }
    {
        QSettings settings(path, QSettings::IniFormat);
        if (settings.status() != QSettings::NoError) {
            violated("a file the check passed does not read", path);
        }
        (void)settings.allKeys();
    }
    {
        hv::UserDefaults defaults = hv::UserDefaults::atPath(path);
        defaults.setValue(QStringLiteral("hovella.fuzz.written"), QStringLiteral("yes"));
        if (!defaults.sync()) {
            return 0;
        }
    }
    if (hv::UserDefaults::setAsideIfDamaged(path)) {
        violated("a file the settings wrote was called damaged", path);
    }
    return 0;
}
