// Fuzz target: the settings file check at launch, over whatever a damaged disk or another program left in the
// file. A file the check passes must read without a format error; a file that settings themselves then write must
// pass the check again, or a later launch would set the user's settings aside.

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
