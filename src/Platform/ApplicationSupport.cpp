#include "Platform/ApplicationSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSettings>
#include <QStandardPaths>

namespace hv {

namespace {

Q_LOGGING_CATEGORY(lcAppData, "dev.hovella.app.data", QtInfoMsg)

// Moves `from` to `to`: whole where `to` is not there, entry by entry into a folder that is.
void moveInto(const QString &from, const QString &to)
{
    const QFileInfo source(from);
    if (!source.exists()) {
        return;
    }
    if (!QFileInfo::exists(to)) {
        QDir().mkpath(QFileInfo(to).absolutePath());
        if (!QFile::rename(from, to)) {
            qCWarning(lcAppData, "could not move %s into the app's data folder", qUtf8Printable(from));
        }
        return;
    }
    if (!source.isDir() || !QFileInfo(to).isDir()) {
        return; // a file of that name is already there: it stays, the older copy too
    }
    const QDir folder(from);
    for (const QString &name :
         folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        moveInto(folder.filePath(name), QDir(to).filePath(name));
    }
    QDir().rmdir(from); // only when emptied
}

} // namespace

QString gatherApplicationData(const QString &dataHome)
{
    const QString ours = QDir(dataHome).filePath(QString::fromLatin1(kApplicationDataFolder));
    const QString older = QDir(dataHome).filePath(QStringLiteral("Hovella"));
    // On a file system that ignores case the two names are one folder already.
    if (QFileInfo::exists(older) && QFileInfo(older).canonicalFilePath() != QFileInfo(ours).canonicalFilePath()) {
        moveInto(older, ours);
    }
    moveInto(QDir(dataHome).filePath(QStringLiteral("ProfilePhotos")),
             QDir(ours).filePath(QStringLiteral("ProfilePhotos")));
    return ours;
}

QString applicationSupportDirectory()
{
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    static const bool gathered = [&dataHome] {
        gatherApplicationData(dataHome);
        return true;
    }();
    Q_UNUSED(gathered);
    return dataHome;
}

QStringList applicationFolders()
{
    const QString ours = QString::fromLatin1(kApplicationDataFolder);
    const QString configHome = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    QStringList folders{QDir(configHome).filePath(ours),
                        QDir(applicationSupportDirectory()).filePath(ours),
                        QDir(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)).filePath(ours)};
    // Where settings made without a file name go; never the configuration home itself.
    const QString unnamed = QFileInfo(QSettings().fileName()).absolutePath();
    if (QDir(unnamed) != QDir(configHome) && !folders.contains(unnamed)) {
        folders.append(unnamed);
    }
    return folders;
}

} // namespace hv
