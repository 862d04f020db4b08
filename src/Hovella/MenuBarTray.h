#pragma once

#include "Hovella/MenuBarGlyph.h"
#include "Platform/StatusNotifierItem.h"

#include <QObject>

namespace hv {

class AppServices;

//! Keeps the tray item's icon, status and tooltip in step with the glyph state: a waiting ring asks the tray
//! for attention; the tooltip carries the spoken label.
class MenuBarTray : public QObject
{
    Q_OBJECT

public:
    explicit MenuBarTray(StatusNotifierItem &item, QObject *parent = nullptr);

    void apply(const MenuBarGlyphState &state);
    const MenuBarGlyphState &state() const { return m_state; }

    //! The glyph state of the composition root as it stands: all false without a signed-in graph.
    static MenuBarGlyphState glyphState(const AppServices *services);

private:
    StatusNotifierItem &m_item;
    MenuBarGlyphState m_state;
};

} // namespace hv
