#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QStringList>

class QWidget;

// The side of the square window in logical pixels: 15 % of the primary display's full
// height. Written once by Config::initWindow, before the root view starts.
inline double windowSide = 0.0;

// Turns the program's window into the floating square and keeps the program to one instance.
class Config
{
public:
    enum class Start {
        Primary,    // this process runs the fish
        HandedOver, // another instance runs: the arguments are being handed over, then exit 0
        Failed,     // a platform service failed: start-up ends here
    };

    static Start initWindow(const QStringList &arguments);
    // From the event loop: applies the window options, then places, shows and focuses it.
    static void showWhenReady(QWidget *window);

    // The geometry of a window of side `side` on a display of `displaySize`. The side is
    // rounded once and the place derived from the rounded side, so that a fractional side
    // still leaves both margins exactly as wide as asked.
    static double sideFor(const QSize &displaySize);
    static int roundedSide(double side);
    static QPoint positionFor(const QSize &displaySize, double side);
    // The start place on `screen`, whose origin need not be (0, 0).
    static QPoint startPlaceOn(const QRect &screen, double side);

    // Out of sight: less than a quarter of the window lies on the screens.
    static bool isLost(const QRect &window, const QList<QRect> &screens);

private:
    static Start setSingleInstance(const QStringList &arguments);
    static void applyWindowOptions(QWidget *window);
    static void readyStep(QWidget *window);
    static void bringToFront(QWidget *window);
};
