#include "windowplace.h"

#include <QRegion>

#include <cmath>

namespace {

constexpr double sideShare = 0.15;
constexpr int displayMargin = 100;

} // namespace

namespace WindowPlace {

double sideFor(const QSize &display)
{
    return display.height() * sideShare;
}

int roundedSide(double side)
{
    return int(std::lround(side));
}

QPoint startPlace(const QSize &display, double side)
{
    const int a = display.width() - displayMargin;
    const int x = a - roundedSide(side);
    const int y = (display.height() - roundedSide(side)) - displayMargin;
    return QPoint(x, y);
}

QPoint startPlaceOn(const QRect &screen, double side)
{
    return screen.topLeft() + startPlace(screen.size(), side);
}

bool isLost(const QRect &window, const QList<QRect> &screens)
{
    QRegion screenArea;
    for (const QRect &screen : screens)
        screenArea += screen;
    qint64 seen = 0;
    for (const QRect &part : screenArea.intersected(window))
        seen += qint64(part.width()) * part.height();
    return seen * 4 < qint64(window.width()) * window.height();
}

} // namespace WindowPlace
