/*
 * Every change of the screens starts one zero-interval single-shot timer, whose timeout compares
 * the window with all screens. Starting it again while it runs only restarts it, so a burst of
 * signals ends in one check.
 */
#include "offscreenrescue.h"

#include "programwide.h"
#include "windowplace.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

OffScreenRescue::OffScreenRescue(QWidget *window)
    : QObject(window)
    , m_window(window)
{
    m_settle.setSingleShot(true);
    m_settle.setInterval(0);
    connect(&m_settle, &QTimer::timeout, this, &OffScreenRescue::rescueIfLost);

    const auto changed = [this] { m_settle.start(); };
    connect(qGuiApp, &QGuiApplication::screenAdded, this, [this, changed](QScreen *screen) {
        watch(screen);
        changed();
    });
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, changed);
    connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, changed);
    // Screens already there send no screenAdded, so they are watched from here.
    for (QScreen *screen : QGuiApplication::screens())
        watch(screen);
}

void OffScreenRescue::watch(QScreen *screen)
{
    // Picks the start() without arguments, as the signal's QRect is no interval.
    connect(screen, &QScreen::geometryChanged, &m_settle, qOverload<>(&QTimer::start));
}

void OffScreenRescue::rescueIfLost()
{
    const QScreen *primary = QGuiApplication::primaryScreen();
    if (!primary || !m_window->isVisible())
        return;
    QList<QRect> screens;
    for (const QScreen *screen : QGuiApplication::screens())
        screens.append(screen->geometry());
    // frameGeometry() and move() both count the window's frame, so check and move use the same
    // coordinates.
    if (WindowPlace::isLost(m_window->frameGeometry(), screens))
        m_window->move(WindowPlace::startPlaceOn(primary->geometry(), windowSide));
}
