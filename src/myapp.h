#pragma once

#include "designscale.h"

#include <QWidget>

class Overlay;
class WindowShape;
class WoodenFish;

// The page: transparent, with the wooden fish as its whole body.
class MyHomePage : public QWidget
{
    Q_OBJECT
public:
    explicit MyHomePage(QWidget *parent = nullptr);

    WoodenFish *fish() const { return m_fish; }

private:
    WoodenFish *m_fish;
};

// The root view and the program's window: holds the view size that DesignScale reads and
// lays the shell (the page with the overlay above it) out in it. Only a change of the
// logical size rebuilds what lies below; a 0 × 0 view shows nothing.
class MyApp : public QWidget
{
    Q_OBJECT
public:
    explicit MyApp(QWidget *parent = nullptr);

    const DesignScale &designScale() const { return m_scale; }

    Overlay *overlay() const { return m_overlay; }
    WoodenFish *fish() const { return m_page->fish(); }
    QWidget *shell() const { return m_shell; }

Q_SIGNALS:
    // A long press on the fish, or a close from the window manager: the program should end.
    void exitRequested(int status);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void takeViewSize(const QSizeF &size);
    void layOutShell();
    void shapeWindow();

    DesignScale m_scale;
    QWidget *m_shell;
    MyHomePage *m_page;
    Overlay *m_overlay;
    WindowShape *m_windowShape;
};
