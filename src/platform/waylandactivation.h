#pragma once

#include <QString>

// Wayland's xdg-activation, where Qt 6.4 offers no way to ask for a token.
namespace WaylandActivation {

// A fresh token from the compositor of WAYLAND_DISPLAY, asked for on a connection of its own;
// empty when no compositor answers or it offers no activation. Made without a surface or an
// input event, it is worth what the compositor makes of that: sway brings the window forward
// as its focus_on_window_activation says, others may only mark it as asking for attention.
QString newToken();

} // namespace WaylandActivation
