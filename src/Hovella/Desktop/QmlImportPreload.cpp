#include "Hovella/Desktop/QmlImportPreload.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QQmlComponent>

#include <dlfcn.h>

using namespace Qt::StringLiterals;

namespace hv {

void takeInEventsUntilLoaded(QQmlComponent &loading)
{
    // Only what is posted to this thread: no event loop runs here, so no timer fires and no socket is read. The
    // loader's own completion comes the same way. Should it not come within the deadline, the synchronous load after
    // this finishes it, as before.
    constexpr auto kPoll = std::chrono::milliseconds(1);
    const QDeadlineTimer deadline(std::chrono::seconds(5));
    while (loading.isLoading() && !deadline.hasExpired()) {
        QCoreApplication::sendPostedEvents();
        if (loading.isLoading()) {
            std::this_thread::sleep_for(kPoll);
        }
    }
}

QStringList QmlImportPreload::mainWindowModules()
{
    return {u"QtQml/WorkerScript"_s,
            u"QtQuick/Controls"_s,
            u"QtQuick/Controls/Fusion"_s,
            u"QtQuick/Controls/Basic"_s,
            u"QtQuick/Controls/impl"_s,
            u"QtQuick/Templates"_s,
            u"QtQuick/Controls/Fusion/impl"_s,
            u"QtQuick/Window"_s,
            u"QtQuick/Layouts"_s};
}

QString QmlImportPreload::pluginFile(const QString &moduleFolder)
{
    QFile qmldir(QDir(moduleFolder).filePath(u"qmldir"_s));
    if (!qmldir.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return {};
    }
    while (!qmldir.atEnd()) {
        // "plugin <name> [<path>]": the file is lib<name>.so beside the qmldir, or in the folder given.
        QList<QByteArray> words = qmldir.readLine().simplified().split(' ');
        if (!words.isEmpty() && words.first() == "optional") {
            words.removeFirst();
        }
        if (words.size() >= 2 && words.at(0) == "plugin") {
            const QString file = u"lib"_s + QString::fromUtf8(words.at(1)) + u".so"_s;
            const QDir folder(words.size() >= 3 ? QDir(moduleFolder).filePath(QString::fromUtf8(words.at(2)))
                                                : moduleFolder);
            return folder.filePath(file);
        }
    }
    return {};
}

bool QmlImportPreload::environmentAllowsPreload()
{
    return !qEnvironmentVariableIsSet("QML_IMPORT_PATH") && !qEnvironmentVariableIsSet("QML2_IMPORT_PATH")
           && !qEnvironmentVariableIsSet("QT_QUICK_CONTROLS_STYLE");
}

QmlImportPreload::QmlImportPreload(const QString &importFolder, const QStringList &modules)
{
    if (!environmentAllowsPreload()) {
        return;
    }
    QStringList folders;
    for (const QString &module : modules) {
        folders.append(QDir(importFolder).filePath(module));
    }
    m_thread = std::thread([this, folders = std::move(folders)] {
        for (const QString &folder : folders) {
            const QString file = pluginFile(folder);
            // Never closed: the engine loads the same file later and keeps it for the process.
            if (!file.isEmpty() && dlopen(QFile::encodeName(file).constData(), RTLD_LAZY | RTLD_LOCAL) != nullptr) {
                ++m_loaded;
            }
        }
    });
}

QmlImportPreload::~QmlImportPreload()
{
    wait();
}

int QmlImportPreload::wait()
{
    if (m_thread.joinable()) {
        m_thread.join();
    }
    return m_loaded;
}

} // namespace hv
