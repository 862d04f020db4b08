#pragma once

#include <QString>
#include <QStringList>

#include <thread>

class QQmlComponent;

namespace hv {

//! Until `loading` (a component the loader's thread is reading) has loaded or failed, delivers the events other
//! threads have posted to this one: the answers to what the launch has asked for so far (the version check, the
//! keyring read) are then taken in before the window is made from the component, so the window is made on the
//! screen they decide. No event loop runs: timers, user input and the sockets this thread reads itself (a later
//! launch's handover, a signal) wait for the event loop, as they did while this thread waited for the loader, for
//! what answers them may not be made yet. Returns at once when the component is not loading.
void takeInEventsUntilLoaded(QQmlComponent &loading);

//! Loads the plugins of the Qt Quick modules that the main window imports on a thread of its own, while the QML
//! loader's thread (which the first frame waits for) registers the core modules' types. Loading a plugin (mapping its
//! libraries, relocating them and running their initialisers, all at once as Qt's libraries bind every symbol on load)
//! is then done when the loader comes to the import: it only takes the loaded library again. The plugins are the files
//! the loader picks itself; nothing is registered here, and a file that is missing or does not load is left for the
//! loader to report as it would.
class QmlImportPreload
{
public:
    //! The main window's Qt Quick imports beyond QtQuick itself, in the order the loader comes to them: the worker
    //! scripts that QtQml brings (first, for the loader needs it at once), the controls with their default style (whose
    //! module imports the basic style), their templates and helpers, the window module and the layouts. Paths are
    //! relative to Qt's QML import folder.
    static QStringList mainWindowModules();

    //! Starts loading the plugins of `modules` (folders under `importFolder`), each named by its qmldir's plugin
    //! line. Does nothing when the environment points the engine at other QML folders or another style, since the
    //! loader would then pick other files.
    QmlImportPreload(const QString &importFolder, const QStringList &modules);
    //! Waits for the loading to end.
    ~QmlImportPreload();
    QmlImportPreload(const QmlImportPreload &) = delete;
    QmlImportPreload &operator=(const QmlImportPreload &) = delete;

    //! The plugin file a module's qmldir names, or empty when it names none or cannot be read.
    static QString pluginFile(const QString &moduleFolder);
    //! Whether the environment lets the loader pick the same files as a preload would.
    static bool environmentAllowsPreload();

    //! Blocks until the thread has loaded what it could; the number of plugins it loaded.
    int wait();

private:
    std::thread m_thread;
    int m_loaded = 0;
};

} // namespace hv
