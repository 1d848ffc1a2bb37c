#include "trayicon.h"

#include "audioplayer.h"
#include "config.h"
#include "merittotals.h"
#include "muyu.h"
#include "platform/loginstart.h"
#include "platform/windowhints.h"
#include "programwide.h"
#include "soundpreference.h"

#include <QAction>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>

namespace {

// Trays show icons of 16 to 48 pixels; the picture itself is far larger.
constexpr int iconSide = 64;

// The fish in the colour of wood, seen on light and dark trays alike.
QIcon fishIcon(const QImage &shape)
{
    QImage icon = shape.scaled(iconSide, iconSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPainter painter(&icon);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(icon.rect(), QColor(0x9c, 0x5b, 0x2a));
    painter.end();
    return QIcon(QPixmap::fromImage(icon));
}

QString tooltip(int count, const MeritTotals &totals)
{
    const QLocale locale;
    return QStringLiteral("Tockwell \u2014 this run %1 \u00b7 today %2 \u00b7 total %3")
        .arg(locale.toString(count), locale.toString(totals.today()), locale.toString(totals.total()));
}

} // namespace

TrayIcon::TrayIcon(QWidget *window, const MeritTotals &totals, const QImage &shape)
    : QObject(window)
    , m_window(window)
    , m_totals(totals)
    , m_menu(new QMenu)
    , m_icon(new QSystemTrayIcon(fishIcon(shape), this))
{
    QAction *mute = m_menu->addAction(QStringLiteral("Mute"));
    mute->setCheckable(true);
    mute->setChecked(SoundPreference::isMuted());
    connect(mute, &QAction::toggled, this, [](bool muted) {
        SoundPreference::setMuted(muted);
        if (!muted)
            AudioPlayer::prepare(WoodenFish::knockSound); // so that the next knock is heard at once
    });
    addLoginStartItem();
    if (WindowHints::placesWindows())
        m_menu->addAction(QStringLiteral("Bring back"), this, [this] { Config::bringBack(m_window); });
    m_menu->addSeparator();
    m_menu->addAction(QStringLiteral("Quit"), this, &TrayIcon::quitRequested);

    m_icon->setContextMenu(m_menu);
    showCount(meritCount);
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

// Its check mark is read anew whenever the menu opens: the user may have removed the entry
// by hand. `triggered`, unlike `toggled`, comes only from the user's choice.
void TrayIcon::addLoginStartItem()
{
    QAction *item = m_menu->addAction(QStringLiteral("Start at login"));
    item->setCheckable(true);
    const auto showWhatIsThere = [item] { item->setChecked(LoginStart().isEnabled()); };
    showWhatIsThere();
    connect(m_menu, &QMenu::aboutToShow, item, showWhatIsThere);
    connect(item, &QAction::triggered, item, [showWhatIsThere](bool enabled) {
        if (!LoginStart().setEnabled(enabled))
            showWhatIsThere();
    });
}

void TrayIcon::showCount(int count)
{
    m_icon->setToolTip(tooltip(count, m_totals));
}

void TrayIcon::openMenuAt(QPoint globalPosition)
{
    m_menu->popup(globalPosition);
}
