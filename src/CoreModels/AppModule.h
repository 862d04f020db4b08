#pragma once

#include <QLoggingCategory>
#include <QString>

#include <functional>

namespace hv {

//! Where one of the app's own modules is found: a shared object that carries a library the first screen does not
//! need (HEIC photos, the keyring), so the process maps that library, and everything it links, only when the
//! feature is first used. A module has one C entry point that hands out its table of functions for a version.
struct AppModuleSearch
{
    QString fileName; //!< "libhovella_heif.so"
    QString environmentVariable; //!< a path that is tried first (a packager's layout, a test's stand-in)
    QString buildPath; //!< where the build tree puts it: tests and scripts/run start from the build tree
    const char *entry = nullptr; //!< the C entry point's name
};

//! Opens the first module found (the environment's path, then ../lib/hovella and the folder of the executable,
//! then the build tree's) whose entry `accept` takes, and returns an empty string; otherwise the reason in a
//! sentence. A module is never closed: its library may keep threads and globals that must stay mapped.
QString openAppModule(const AppModuleSearch &search, const std::function<bool(void (*entry)())> &accept);

//! A module's table for `version`, or the sentence that says why there is none.
template <typename Table> struct AppModule
{
    const Table *table = nullptr;
    QString error;
};

//! Opens the module whose entry has the signature `const Table *entry(int version)`.
template <typename Table> AppModule<Table> openAppModule(const AppModuleSearch &search, int version)
{
    AppModule<Table> module;
    module.error = openAppModule(search, [&module, version](void (*entry)()) {
        module.table = reinterpret_cast<const Table *(*)(int)>(entry)(version);
        return module.table != nullptr;
    });
    return module;
}

//! As above; when the module cannot be opened, logs a warning in `category`: "<failure>: <the reason>".
template <typename Table>
AppModule<Table>
openAppModule(const AppModuleSearch &search, int version, const QLoggingCategory &category, const char *failure)
{
    AppModule<Table> module = openAppModule<Table>(search, version);
    if (!module.table) {
        qCWarning(category, "%s: %s", failure, qPrintable(module.error));
    }
    return module;
}

} // namespace hv
