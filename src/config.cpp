#include "config.h"

#include "offscreenrescue.h"
#include "platform/failurereport.h"
#include "platform/singleinstance.h"
#include "platform/windowhints.h"
#include "programwide.h"
#include "windowplace.h"
#include "worker.h"

#include <QApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>

namespace {

const QString instanceKey = QStringLiteral("desktop_open");

QRect primaryDisplay()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry() : QRect();
}

// Read by the ready step. Its origin counts: the primary monitor need not be the leftmost or
// the highest.
QRect &display()
{
    static QRect geometry;
    return geometry;
}

QPointer<QWidget> &programWindow()
{
    static QPointer<QWidget> window;
    return window;
}

} // namespace

Config::Start Config::initWindow(const QStringList &arguments, std::function<void()> takeOver)
{
    display() = primaryDisplay();
    if (display().isEmpty()) {
        reportFailure(QStringLiteral("no primary display to place the window on"));
        return Start::Failed;
    }
    windowSide = WindowPlace::sideFor(display().size());
    return setSingleInstance(arguments, std::move(takeOver));
}

Config::Start Config::setSingleInstance(const QStringList &arguments, std::function<void()> takeOver)
{
    auto *guard = new SingleInstance(instanceKey, qApp);
    // Lets go before anything else at the end can wait (a host-name lookup that hangs holds
    // the application's end): a start meanwhile runs its own fish.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, guard, &SingleInstance::release);
    QObject::connect(guard, &SingleInstance::laterStart, qApp, [](const QStringList &, const QString &activationToken) {
        if (programWindow())
            bringToFront(programWindow(), activationToken);
    });
    switch (guard->claim()) {
    case SingleInstance::Role::Primary:
        return Start::Primary;
    case SingleInstance::Role::Secondary:
        // Queued: the exit must come from the event loop, which runs only after this returns.
        QObject::connect(
            guard, &SingleInstance::handedOver, qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
        if (takeOver)
            QObject::connect(guard, &SingleInstance::tookOver, qApp, takeOver);
        // Asking the compositor for a token takes a round trip.
        onWorker(&WindowHints::activationToken).then(guard, [guard, arguments](const QString &token) {
            guard->handOver(arguments, token);
        });
        return Start::HandedOver;
    case SingleInstance::Role::Failed:
        break;
    }
    reportFailure(guard->errorString());
    return Start::Failed;
}

void Config::showWhenReady(QWidget *window)
{
    programWindow() = window;
    QTimer::singleShot(0, window, [window] {
        applyWindowOptions(window);
        readyStep(window);
        if (WindowHints::placesWindows())
            new OffScreenRescue(window);
    });
}

void Config::applyWindowOptions(QWidget *window)
{
    window->setWindowState(Qt::WindowNoState);
    const int side = WindowPlace::roundedSide(windowSide);
    window->resize(side, side);
    window->setMinimumSize(side, side);
    // A fixed size, which tiling window managers take for a window to float, not to tile.
    window->setMaximumSize(side, side);
    // Tool keeps the window off the Windows task bar; X11 needs its own hint below.
    window->setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint);
}

void Config::readyStep(QWidget *window)
{
    window->setAttribute(Qt::WA_TranslucentBackground);
    if (WindowHints::placesWindows())
        window->move(WindowPlace::startPlaceOn(display(), windowSide));
    WindowHints::skipTaskBar(window);
    window->show();
    window->activateWindow();
}

void Config::bringToFront(QWidget *window, const QString &activationToken)
{
    if (window->isMinimized())
        window->showNormal();
    window->raise();
    WindowHints::activate(window, activationToken);
}

void Config::bringBack(QWidget *window)
{
    if (const QScreen *primary = QGuiApplication::primaryScreen())
        window->move(WindowPlace::startPlaceOn(primary->geometry(), windowSide));
    bringToFront(window);
}
