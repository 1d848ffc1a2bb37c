#pragma once

#include <QPoint>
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

    // The geometry of a window of side `side` on a display of `displaySize`.
    static double sideFor(const QSize &displaySize);
    static QPoint positionFor(const QSize &displaySize, double side);

private:
    static Start setSingleInstance(const QStringList &arguments);
    static void applyWindowOptions(QWidget *window);
    static void readyStep(QWidget *window);
    static void bringToFront(QWidget *window);
};
