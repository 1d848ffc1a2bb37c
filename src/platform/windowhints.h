#pragma once

class QWidget;

// Window-system details that Qt's flags do not cover on every platform.
namespace WindowHints {

// On a Wayland desktop, asks for the X11 backend (XWayland) unless the user chose a
// platform: Wayland lets no program place its window or keep it on top. Call before
// the application object exists.
void preferPlaceableBackend();

// Keeps the window off the task bar and pager. Call before the window is first shown.
void skipTaskBar(QWidget *window);

} // namespace WindowHints
