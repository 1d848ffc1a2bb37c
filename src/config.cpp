#include "config.h"

#include "offscreenrescue.h"
#include "platform/singleinstance.h"
#include "platform/windowhints.h"

#include <QApplication>
#include <QPointer>
#include <QRegion>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <cmath>
#include <cstdio>

namespace {

const QString instanceKey = QStringLiteral("desktop_open");
constexpr int displayMargin = 100;

QSize primaryDisplaySize()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().size() : QSize();
}

// Read by the ready step and by a later start.
QSize &displaySize()
{
    static QSize size;
    return size;
}

QPointer<QWidget> &programWindow()
{
    static QPointer<QWidget> window;
    return window;
}

} // namespace

double Config::sideFor(const QSize &display)
{
    return display.height() * 0.15;
}

int Config::roundedSide(double side)
{
    return int(std::lround(side));
}

QPoint Config::positionFor(const QSize &display, double side)
{
    const int a = display.width() - displayMargin;
    const int x = a - roundedSide(side);
    const int y = (display.height() - roundedSide(side)) - displayMargin;
    return QPoint(x, y);
}

QPoint Config::startPlaceOn(const QRect &screen, double side)
{
    return screen.topLeft() + positionFor(screen.size(), side);
}

bool Config::isLost(const QRect &window, const QList<QRect> &screens)
{
    QRegion screenArea;
    for (const QRect &screen : screens)
        screenArea += screen;
    qint64 seen = 0;
    for (const QRect &part : screenArea.intersected(window))
        seen += qint64(part.width()) * part.height();
    return seen * 4 < qint64(window.width()) * window.height();
}

Config::Start Config::initWindow(const QStringList &arguments)
{
    displaySize() = primaryDisplaySize();
    if (displaySize().isEmpty()) {
        std::fputs("tockwell: no primary display to place the window on\n", stderr);
        return Start::Failed;
    }
    windowSide = sideFor(displaySize());
    return setSingleInstance(arguments);
}

Config::Start Config::setSingleInstance(const QStringList &arguments)
{
    auto *guard = new SingleInstance(instanceKey, qApp);
    switch (guard->claim()) {
    case SingleInstance::Role::Primary:
        QObject::connect(guard, &SingleInstance::laterStart, qApp, [] {
            if (programWindow())
                bringToFront(programWindow());
        });
        return Start::Primary;
    case SingleInstance::Role::Secondary:
        QObject::connect(guard, &SingleInstance::handedOver, qApp, [] { QCoreApplication::exit(0); });
        guard->handOver(arguments);
        return Start::HandedOver;
    case SingleInstance::Role::Failed:
        break;
    }
    std::fprintf(stderr, "tockwell: %s\n", qPrintable(guard->errorString()));
    return Start::Failed;
}

void Config::showWhenReady(QWidget *window)
{
    programWindow() = window;
    QTimer::singleShot(0, window, [window] {
        applyWindowOptions(window);
        readyStep(window);
        new OffScreenRescue(window);
    });
}

void Config::applyWindowOptions(QWidget *window)
{
    window->setWindowState(Qt::WindowNoState);
    const int side = roundedSide(windowSide);
    window->resize(side, side);
    window->setMinimumSize(side, side);
    // Tool keeps the window off the Windows task bar; X11 needs its own hint below.
    window->setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint);
}

void Config::readyStep(QWidget *window)
{
    window->setAttribute(Qt::WA_TranslucentBackground);
    window->move(positionFor(displaySize(), windowSide));
    WindowHints::skipTaskBar(window);
    window->show();
    window->activateWindow();
}

void Config::bringToFront(QWidget *window)
{
    if (window->isMinimized())
        window->showNormal();
    window->raise();
    window->activateWindow();
}
