/*
 * Checks the early loading of QML plugins in three steps: finding a module's plugin from its
 * qmldir, loading the main window's plugins so that the engine can use them, and standing aside
 * when the environment points elsewhere. The last test covers the wait for an asynchronously
 * loading component, which lets queued calls from other threads through and holds back sockets and
 * timers. The tests share one process, so loaded libraries stay and changed variables must be put
 * back.
 */
#include "Hovella/Desktop/QmlImportPreload.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QTimer>

#include <thread>

#include <dlfcn.h>

using namespace Qt::StringLiterals;

namespace {

struct QmldirCase
{
    const char *name;
    QByteArray qmldir; //!< empty: no qmldir at all
    QString expected; //!< relative to the module's folder; empty: no plugin
};

} // namespace

TEST(QmlImportPreloadTest, APluginIsTheFileItsQmldirNamesOrNone)
{
    // A plugin name becomes lib, the name and .so, in the module's folder unless a path follows
    // it: "plugin mplugin ../lib" gives ../lib/libmplugin.so.
    const std::vector<QmldirCase> cases = {
        {"beside the qmldir",
         "module QtQuick.Layouts\nplugin qquicklayoutsplugin\nclassname X\n",
         u"libqquicklayoutsplugin.so"_s},
        {"in a folder of its own", "module M\nplugin mplugin ../lib\n", u"../lib/libmplugin.so"_s},
        {"an optional plugin", "module M\noptional plugin mplugin\n", u"libmplugin.so"_s},
        {"spaced and indented", "  plugin   mplugin  \n", u"libmplugin.so"_s},
        {"a module of QML files only", "module M\nButton 1.0 Button.qml\n", QString()},
        {"a word that only begins like it", "pluginx mplugin\n", QString()},
        {"no qmldir", QByteArray(), QString()},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        // The file is left out altogether, so this case tests a missing qmldir, not an empty one.
        if (!testCase.qmldir.isEmpty()) {
            QFile qmldir(dir.filePath(u"qmldir"_s));
            ASSERT_TRUE(qmldir.open(QIODevice::WriteOnly));
            qmldir.write(testCase.qmldir);
        }
        const QString found = hv::QmlImportPreload::pluginFile(dir.path());
        // Kept apart because filePath of an empty name gives the folder itself, which would not
        // match the empty answer expected.
        if (testCase.expected.isEmpty()) {
            EXPECT_TRUE(found.isEmpty()) << found.toStdString();
        } else {
            // Both sides are cleaned so that a path keeping its ".." equals a resolved one. No
            // library is created in the folder, so the answer has to come from the qmldir alone.
            EXPECT_EQ(QDir::cleanPath(found), QDir::cleanPath(dir.filePath(testCase.expected)));
        }
    }
}

// The plugins it loads are the ones the engine then takes for the window's imports: each module of the list names a
// plugin that is installed in Qt's own folder, all of them load, and the engine afterwards compiles a window over
// those imports.
TEST(QmlImportPreloadTest, MapsTheWindowsImportPluginsThatTheEngineThenUses)
{
    if (!hv::QmlImportPreload::environmentAllowsPreload()) {
        GTEST_SKIP() << "the environment points the engine at other QML folders or another style";
    }
    const QString imports = QLibraryInfo::path(QLibraryInfo::QmlImportsPath);
    const QStringList modules = hv::QmlImportPreload::mainWindowModules();
    QStringList files;
    for (const QString &module : modules) {
        const QString file = hv::QmlImportPreload::pluginFile(QDir(imports).filePath(module));
        // Checked before the preload starts, so that a module without a plugin is reported by name
        // instead of as a wrong count from wait.
        ASSERT_TRUE(QFile::exists(file)) << module.toStdString() << " names no installed plugin";
        files.append(file);
    }

    hv::QmlImportPreload preload(imports, modules);
    EXPECT_EQ(preload.wait(), modules.size());
    for (const QString &file : files) {
        // Loaded already: RTLD_NOLOAD opens nothing new.
        void *handle = dlopen(QFile::encodeName(file).constData(), RTLD_LAZY | RTLD_NOLOAD);
        // With RTLD_NOLOAD, dlopen returns null for a library that is not in the process yet, so a
        // handle proves the preload mapped it.
        EXPECT_NE(handle, nullptr) << file.toStdString();
    }

    QQmlEngine engine;
    QQmlComponent window(&engine);
    window.setData("import QtQuick\nimport QtQuick.Controls\nimport QtQuick.Layouts\n"
                   "ApplicationWindow { menuBar: MenuBar { Menu { title: \"File\" } }\n"
                   "    ColumnLayout { Label { text: \"Hello\" } } }\n",
                   QUrl(u"qrc:/preload-test/Window.qml"_s));
    EXPECT_TRUE(window.isReady()) << window.errorString().toStdString();
}

TEST(QmlImportPreloadTest, LeavesThePluginsToTheLoaderWhenTheEnvironmentPointsElsewhere)
{
    for (const char *variable : {"QML_IMPORT_PATH", "QML2_IMPORT_PATH", "QT_QUICK_CONTROLS_STYLE"}) {
        SCOPED_TRACE(variable);
        const QByteArray before = qgetenv(variable);
        // qgetenv gives an empty array both for an unset variable and for an empty one, so the
        // difference is kept separately for restoring.
        const bool wasSet = qEnvironmentVariableIsSet(variable);
        qputenv(variable, "Material");
        {
            hv::QmlImportPreload preload(QLibraryInfo::path(QLibraryInfo::QmlImportsPath),
                                         hv::QmlImportPreload::mainWindowModules());
            EXPECT_EQ(preload.wait(), 0);
        }
        // A variable left at "Material" would affect later tests in this process, and would have
        // the next round test two variables at once.
        if (wasSet) {
            qputenv(variable, before);
        } else {
            qunsetenv(variable);
        }
    }
}

// While the window's QML loads on the loader's thread, what another thread hands this one (the answer to a request
// the launch sent) is taken in before the window is made; a connection to a socket this thread reads itself and a
// timer wait for the event loop.
TEST(QmlImportPreloadTest, WhileTheWindowsQmlLoadsAnswersFromOtherThreadsAreTakenInAndSocketsWait)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile qml(dir.filePath(u"Window.qml"_s));
    ASSERT_TRUE(qml.open(QIODevice::WriteOnly));
    qml.write("import QtQml\nQtObject { objectName: \"loaded\" }\n");
    qml.close();

    QLocalServer server;
    ASSERT_TRUE(server.listen(dir.filePath(u"handover"_s)));
    int accepted = 0;
    QObject::connect(&server, &QLocalServer::newConnection, &server, [&] {
        ++accepted;
    });
    QLocalSocket later;
    later.connectToServer(server.fullServerName());
    // The kernel completes the connection from the server's backlog, so it succeeds before the
    // server accepts it and leaves a connection waiting during the load.
    ASSERT_TRUE(later.waitForConnected(5000));

    QQmlEngine engine;
    QQmlComponent loading(&engine, QUrl::fromLocalFile(qml.fileName()), QQmlComponent::Asynchronous);
    ASSERT_TRUE(loading.isLoading()) << "the load did not go to the loader's thread";
    QObject receiver;
    bool fired = false;
    QTimer::singleShot(1, &receiver, [&fired] {
        fired = true;
    });
    bool answered = false;
    // Joining the thread at once guarantees that its call is already in this thread's queue when
    // the wait below begins, so the result does not depend on timing.
    std::thread([&receiver, &answered] {
        QMetaObject::invokeMethod(
            &receiver,
            [&answered] {
                answered = true;
            },
            Qt::QueuedConnection);
    }).join();

    // Has to return with the component loaded and the queued call delivered, although a connection
    // is waiting and the 1 ms timer may be due.
    hv::takeInEventsUntilLoaded(loading);
    EXPECT_TRUE(loading.isReady()) << loading.errorString().toStdString();
    EXPECT_TRUE(answered) << "the other thread's answer waited for the event loop";
    EXPECT_EQ(accepted, 0) << "the socket was read before the event loop";
    EXPECT_FALSE(fired) << "a timer fired before the event loop";

    // Shows that the connection and the timer were only held back, not lost: the ordinary event
    // loop delivers both, the connection exactly once.
    ASSERT_TRUE(hv::test::runUntil([&] {
        return accepted == 1 && fired;
    }));
}
