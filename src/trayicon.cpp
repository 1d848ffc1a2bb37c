#include "trayicon.h"

#include "assets.h"
#include "config.h"
#include "muyu.h"
#include "sound/audioplayer.h"
#include "soundpreference.h"

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>

namespace {

// Trays show icons of 16 to 48 pixels; the picture itself is far larger.
constexpr int iconSide = 64;

// The fish in the colour of wood, seen on light and dark trays alike.
QIcon fishIcon()
{
    QImage shape = QImage(Assets::path(QStringLiteral("images/muyu.png")))
                       .scaled(iconSide, iconSide, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                       .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&shape);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(shape.rect(), QColor(0x9c, 0x5b, 0x2a));
    painter.end();
    return QIcon(QPixmap::fromImage(shape));
}

QString tooltip(int count)
{
    return QStringLiteral("Tockwell \u2014 this run %1").arg(count);
}

} // namespace

TrayIcon::TrayIcon(QWidget *window)
    : QObject(window)
    , m_window(window)
    , m_menu(new QMenu)
    , m_icon(new QSystemTrayIcon(fishIcon(), this))
{
    QAction *mute = m_menu->addAction(QStringLiteral("Mute"));
    mute->setCheckable(true);
    mute->setChecked(SoundPreference::isMuted());
    connect(mute, &QAction::toggled, this, [](bool muted) {
        SoundPreference::setMuted(muted);
        if (!muted)
            AudioPlayer::prepare(WoodenFish::knockSound); // so that the next knock is heard at once
    });
    m_menu->addAction(QStringLiteral("Bring back"), this, [this] { Config::bringBack(m_window); });
    m_menu->addSeparator();
    m_menu->addAction(QStringLiteral("Quit"), this, &TrayIcon::quitRequested);

    m_icon->setContextMenu(m_menu);
    m_icon->setToolTip(tooltip(0));
    connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            Config::bringToFront(m_window);
    });
    m_icon->show();
}

// The menu has no parent widget (a window's child menu would stay on top with it).
TrayIcon::~TrayIcon()
{
    delete m_menu;
}

void TrayIcon::showCount(int count)
{
    m_icon->setToolTip(tooltip(count));
}

void TrayIcon::openMenuAt(QPoint globalPosition)
{
    m_menu->popup(globalPosition);
}
