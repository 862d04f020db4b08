/*
 * Builds a list of candidate paths in order of preference and tries them until one library loads,
 * has the entry symbol and is accepted by the caller. The reasons for rejected candidates are
 * collected and joined into the returned sentence.
 */
#include "CoreModels/AppModule.h"

#include <QCoreApplication>
#include <QFile>
#include <QLibrary>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace hv {

QString openAppModule(const AppModuleSearch &search, const std::function<bool(void (*entry)())> &accept)
{
    QStringList candidates;
    if (const QString configured = qEnvironmentVariable(search.environmentVariable.toUtf8().constData());
        !configured.isEmpty()) {
        candidates.append(configured);
    }
    // applicationDirPath() needs an application object, so without one the two paths beside the
    // executable are left out.
    if (QCoreApplication::instance()) {
        const QString appDir = QCoreApplication::applicationDirPath();
        candidates.append(appDir + u"/../lib/hovella/"_s + search.fileName);
        candidates.append(appDir + u'/' + search.fileName);
    }
    if (!search.buildPath.isEmpty()) {
        candidates.append(search.buildPath);
    }
    QStringList failures;
    for (const QString &candidate : std::as_const(candidates)) {
        // A missing file is not recorded as a failure; if no candidate exists, the result is "is
        // not installed".
        if (!QFile::exists(candidate)) {
            continue;
        }
        // Destroying a QLibrary does not unload it: only unload() would, and nothing calls it.
        QLibrary library(candidate);
        // resolve() loads the library first if necessary, so a null entry means either a failed
        // load or a missing symbol.
        const QFunctionPointer entry = library.resolve(search.entry);
        if (!entry) {
            failures.append(library.errorString());
            continue;
        }
        if (accept(entry)) {
            return {};
        }
        failures.append(candidate + u" is of another version"_s);
    }
    if (failures.isEmpty()) {
        return u"%1 is not installed"_s.arg(search.fileName);
    }
    // Both arguments go in with one call, so a "%1" inside a path or a loader message is not
    // replaced in turn.
    return u"%1 cannot be loaded: %2"_s.arg(search.fileName, failures.join(u"; "_s));
}

} // namespace hv
