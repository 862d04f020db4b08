#include "Hovella/Tray/MenuBarGlyph.h"

using namespace Qt::StringLiterals;

namespace hv::MenuBarGlyph {

QString symbolName(bool ringing, bool inCall, bool hasLiveParties)
{
    if (ringing)
        return u"bell.and.waves.left.and.right.fill"_s;
    if (inCall)
        return u"video.fill"_s;
    if (hasLiveParties)
        return u"video.badge.checkmark"_s;
    return u"video"_s;
}

QString accessibilityLabel(bool ringing, bool inCall, bool muted, bool online)
{
    if (ringing)
        return u"Hovella, incoming call"_s;
    if (inCall && muted)
        return u"Hovella, in call, muted"_s;
    if (inCall)
        return u"Hovella, in call, microphone on"_s;
    if (online)
        return u"Hovella, online"_s;
    return u"Hovella, offline"_s;
}

QString trayIconName(const QString &symbolName)
{
    // Standard freedesktop icon names, which every common icon theme carries, drawn over the app's icon.
    if (symbolName == "bell.and.waves.left.and.right.fill"_L1)
        return u"call-start"_s;
    if (symbolName == "video.fill"_L1)
        return u"camera-web"_s;
    if (symbolName == "video.badge.checkmark"_L1)
        return u"user-available"_s;
    return {}; // nothing going on: the app's icon alone
}

} // namespace hv::MenuBarGlyph
