#pragma once

#include <QObject>
#include <QPoint>

class MeritTotals;
class QImage;
class QMenu;
class QSystemTrayIcon;
class QWidget;

// The fish's entry in the desktop's tray, where there is one: a way to the program when its
// window is in the way or out of sight. Its menu mutes the knock, starts the program at login,
// brings the fish back to its start place (where the platform places windows) and quits; a
// click on it brings the fish forward.
// Without a tray nothing shows and nothing fails; a tray that comes later takes the icon then.
class TrayIcon : public QObject
{
    Q_OBJECT
public:
    // `shape` is the fish picture as read at start.
    TrayIcon(QWidget *window, const MeritTotals &totals, const QImage &shape);
    ~TrayIcon() override;

    // This run's count with the kept totals, shown as the icon's tooltip.
    void showCount(int count);
    // The same menu, opened at a point of the screen (the fish's, from the keyboard).
    void openMenuAt(QPoint globalPosition);

Q_SIGNALS:
    void quitRequested();

private:
    void addLoginStartItem();

    QWidget *m_window;
    const MeritTotals &m_totals;
    QMenu *m_menu;
    QSystemTrayIcon *m_icon;
};
