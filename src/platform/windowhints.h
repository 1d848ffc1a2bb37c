#pragma once

#include <QColor>
#include <QPoint>

class QWidget;

// Window-system details that Qt's flags do not cover on every platform.
namespace WindowHints {

// On a Wayland desktop, asks for the X11 backend (XWayland) unless the user chose a
// platform: Wayland lets no program place its window or keep it on top. Call before
// the application object exists.
void preferPlaceableBackend();

// Keeps the window off the task bar and pager. Call before the window is first shown.
void skipTaskBar(QWidget *window);

// Hands the window to the window manager to move with the pointer; false where it cannot,
// or when the primary button is already up again: a press released before its motion
// reached the program would leave the window manager waiting for a release, and it would
// take the next click for it.
bool startSystemMove(QWidget *window);

// Where a point of the window is on the screen, asked of the window system: Qt's own idea of
// a frameless window's place was seen stale (0,0) on X11 after the window manager mapped it.
QPoint mapToScreen(QWidget *window, QPoint local);

// What to paint under the picture so that presses on its transparent pixels still reach it:
// Windows passes presses on fully transparent pixels of a see-through window to the window
// behind. An alpha of 1 is beyond the eye but not the hit test. Transparent elsewhere.
QColor hitTestFill();

} // namespace WindowHints
