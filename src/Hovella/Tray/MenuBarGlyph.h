#pragma once

#include <QString>

namespace hv {

//! What the tray glyph reflects; everything false while nobody is signed in or the graph is not built.
struct MenuBarGlyphState
{
    bool ringing = false;
    bool inCall = false;
    bool hasLiveParties = false;
    bool online = false;
    bool muted = false;
};

//! The tray glyph's two mappings from state: the symbol (first matching of ringing, in a call, any party
//! live) and the spoken label (ringing, in a call and muted or not, connected).
namespace MenuBarGlyph {

QString symbolName(bool ringing, bool inCall, bool hasLiveParties);
QString accessibilityLabel(bool ringing, bool inCall, bool muted, bool online);
//! The icon-theme name a tray draws over the app's icon for a symbol (trays draw themed icons, not our symbol
//! font); empty when the app is idle.
QString trayIconName(const QString &symbolName);

} // namespace MenuBarGlyph
} // namespace hv
