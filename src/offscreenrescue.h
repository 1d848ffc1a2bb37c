#pragma once

#include <QObject>
#include <QTimer>

class QScreen;
class QWidget;

// Brings the window back to its start place on the primary screen when a change of the
// screens (one unplugged, a new resolution or scale) leaves it out of sight, where nobody
// could click, drag or end it. A window the user dragged half off an edge stays there.
class OffScreenRescue : public QObject
{
    Q_OBJECT
public:
    explicit OffScreenRescue(QWidget *window);

private:
    void watch(QScreen *screen);
    void rescueIfLost();

    QWidget *m_window;
    // Screens come and go in bursts; the window is judged once they have settled.
    QTimer m_settle;
};
