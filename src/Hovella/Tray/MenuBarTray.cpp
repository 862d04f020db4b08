/*
 * Puts the app's state on the tray item: glyphState() reads it from the services, and apply()
 * turns it into overlay icon, status and tooltip. The constructor sets what stays the same, the
 * title and the app icon, then applies the default state so that the item is complete before the
 * first reading.
 */
#include "Hovella/Tray/MenuBarTray.h"

#include "Features/Parties/IncomingRings.h"
#include "Features/Parties/PartiesStore.h"
#include "Features/Parties/PartyListing.h"
#include "Hovella/Composition/AppServices.h"
#include "Hovella/Composition/SignedInGraph.h"

#include <QImageReader>

using namespace Qt::StringLiterals;

namespace hv {

// The item is held by reference and must outlive this object; MenuBarHost keeps to that by
// declaring its item before its tray.
MenuBarTray::MenuBarTray(StatusNotifierItem &item, QObject *parent)
    : QObject(parent)
    , m_item(item)
{
    m_item.setTitle(u"Hovella"_s);
    // The app's own icon: by name from the icon theme where the app is installed, else from these pixels.
    m_item.setIconName(QString::fromLatin1(kIconName));
    QList<QImage> images;
    for (const int size : {16, 22, 24, 32, 48, 64}) {
        QImageReader reader(QString::fromLatin1(kIconResource));
        // Must come before read(), which delivers the image at this size; a size that cannot be
        // read is left out below.
        reader.setScaledSize(QSize(size, size));
        const QImage image = reader.read();
        if (!image.isNull())
            images.append(image);
    }
    m_item.setIconImages(std::move(images));
    apply(m_state);
}

void MenuBarTray::apply(const MenuBarGlyphState &state)
{
    m_state = state;
    const QString symbol = MenuBarGlyph::symbolName(state.ringing, state.inCall, state.hasLiveParties);
    m_item.setOverlayIconName(MenuBarGlyph::trayIconName(symbol));
    m_item.setStatus(state.ringing ? StatusNotifierItem::Status::NeedsAttention : StatusNotifierItem::Status::Active);
    m_item.setToolTip(u"Hovella"_s,
                      MenuBarGlyph::accessibilityLabel(state.ringing, state.inCall, state.muted, state.online));
}

MenuBarGlyphState MenuBarTray::glyphState(const AppServices *services,
                                          const std::function<std::optional<bool>()> &muted)
{
    MenuBarGlyphState state;
    const SignedInGraph *home = services ? services->home() : nullptr;
    const PartiesStoring *store = home ? home->store() : nullptr;
    if (!store)
        return state;
    state.inCall = store->currentPartyID().has_value();
    // Ring, connection and live parties are the parties list's and the ring half's; a graph without them shows
    // none.
    if (const IncomingRings *rings = home->incomingRings()) {
        state.ringing = rings->incomingRing().has_value();
    }
    if (const PartiesStore *parties = home->partiesStore()) {
        state.online = parties->socket().isRealtime();
        state.hasLiveParties = !PartyListing::live(parties->parties()).isEmpty();
    }
    // Outside a call the mute function is not asked and muted keeps its default; in a call without
    // an engine it returns none, which counts as not muted.
    if (state.inCall && muted) {
        state.muted = muted().value_or(false);
    }
    return state;
}

} // namespace hv

#include "moc_MenuBarTray.cpp"
