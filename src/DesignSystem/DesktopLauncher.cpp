/*
 * Opens URLs and starts programs through the desktop, reporting failure as false so that callers
 * can try something else. openUrl first rules out what cannot succeed, namely an invalid URL, a
 * missing local file or a scheme without a handler, and only then hands the URL to Qt.
 */
#include "DesignSystem/DesktopLauncher.h"

#include "DesignSystem/Logging.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <gio/gio.h>

using namespace Qt::StringLiterals;

namespace hv::design {

bool SystemDesktopLauncher::hasHandlerForScheme(const QString &scheme)
{
    if (scheme.isEmpty()) {
        return false;
    }
    GAppInfo *info = g_app_info_get_default_for_uri_scheme(scheme.toUtf8().constData());
    if (!info) {
        return false;
    }
    // GIO hands the caller its own reference to the application info; without this release each
    // lookup would leak one.
    g_object_unref(info);
    return true;
}

bool SystemDesktopLauncher::openUrl(const QUrl &url)
{
    if (!url.isValid() || url.scheme().isEmpty()) {
        return false;
    }
    // Local files are checked for existence instead of for a scheme handler.
    if (url.isLocalFile()) {
        if (!QFileInfo::exists(url.toLocalFile())) {
            return false;
        }
    } else if (!hasHandlerForScheme(url.scheme())) {
        // Logged by scheme only: the rest of a URL may carry tokens.
        qCInfo(lcDesign, "no application handles %s: URLs", qUtf8Printable(url.scheme()));
        return false;
    }
    return QDesktopServices::openUrl(url);
}

bool SystemDesktopLauncher::hasProgram(const QString &program)
{
    return !QStandardPaths::findExecutable(program).isEmpty();
}

bool SystemDesktopLauncher::startProgram(const QString &program, const QStringList &arguments)
{
    return QProcess::startDetached(program, arguments);
}

} // namespace hv::design
