/*
 * Takes the profile name from the environment and appends it to other names; an unset, empty or
 * refused value gives the empty default, which leaves names unchanged.
 */
#include "Platform/AppProfile.h"

#include <QtGlobal>

using namespace Qt::StringLiterals;

namespace hv::AppProfile {

bool isValidName(const QString &profile)
{
    if (profile.isEmpty() || profile.size() > 32)
        return false;
    for (const QChar c : profile) {
        const bool plain =
            (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'_';
        if (!plain)
            return false;
    }
    return true;
}

QString current()
{
    const QString profile = qEnvironmentVariable("HOVELLA_PROFILE");
    if (profile.isEmpty() || isValidName(profile))
        return profile;
    // The initialiser of a static runs once per process, so a refused name is reported once
    // however often it is read.
    static const bool warned = [] {
        qWarning("HOVELLA_PROFILE may hold only letters, digits, '-' and '_' (at most 32); using the default");
        return true;
    }();
    Q_UNUSED(warned);
    return {};
}

QString qualified(const QString &name)
{
    const QString profile = current();
    return profile.isEmpty() ? name : name + u'@' + profile;
}

} // namespace hv::AppProfile
