#pragma once

class QWindow;

namespace hv {

//! Keeps a window that belongs to another (the tray's panel) off the desktop's taskbar and pager, as a panel's own
//! pop-ups are. Call before the window is first shown; nothing where the desktop is not an X11 one.
void keepOffTaskbar(QWindow &window);

} // namespace hv
