#pragma once

#include "Hovella/Tray/MenuBarGlyph.h"
#include "Platform/StatusNotifierItem.h"

#include <QObject>

#include <functional>
#include <optional>

namespace hv {

class AppServices;

//! Keeps the tray item's icon, status and tooltip in step with the glyph state: the app's own icon with the state's
//! symbol over it; a waiting ring asks the tray for attention; the tooltip carries the spoken label.
class MenuBarTray : public QObject
{
    Q_OBJECT

public:
    //! The icon's name in the icon theme, and the app's copy of it (compiled into the app binary).
    static constexpr auto kIconName = "dev.hovella.app";
    static constexpr auto kIconResource = ":/Hv/App/icons/dev.hovella.app.svg";

    explicit MenuBarTray(StatusNotifierItem &item, QObject *parent = nullptr);

    void apply(const MenuBarGlyphState &state);
    const MenuBarGlyphState &state() const { return m_state; }

    //! The glyph state of the composition root as it stands: all false without a signed-in graph. `muted` is
    //! the active call engine's mute, none (or empty) without an engine.
    static MenuBarGlyphState glyphState(const AppServices *services,
                                        const std::function<std::optional<bool>()> &muted = {});

private:
    StatusNotifierItem &m_item;
    MenuBarGlyphState m_state;
};

} // namespace hv
