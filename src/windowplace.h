#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>

// Where the square window stands: its side from the display, its start place 100 logical
// pixels inside the display's lower right corner, and whether it has gone out of sight.
namespace WindowPlace {

// 15 % of the display's full height.
double sideFor(const QSize &display);
// The side is rounded once and the place derived from the rounded side, so that a
// fractional side still leaves both margins exactly as wide as asked.
int roundedSide(double side);
// The start place on a display whose origin is taken as (0, 0).
QPoint startPlace(const QSize &display, double side);
// The start place on `screen`, whose origin need not be (0, 0).
QPoint startPlaceOn(const QRect &screen, double side);

// Out of sight: less than a quarter of the window lies on the screens.
bool isLost(const QRect &window, const QList<QRect> &screens);

} // namespace WindowPlace
