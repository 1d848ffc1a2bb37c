#pragma once

#include <QObject>
#include <QRect>
#include <QRegion>

#include <memory>

class QWidget;

// Where the see-through window lets clicks and the screen through. Clicks outside the fish's
// box reach the window below, as over any desktop overlay: on X11 through the window's input
// shape, on Wayland through its input region; Windows already passes clicks on fully
// transparent pixels. On X11 with no compositing manager, where a see-through window shows as
// a black square, the window is cut to the fish's outline instead, and is see-through again
// once a compositing manager starts: the screen's compositor selection is watched, no timer.
class WindowShape : public QObject
{
    Q_OBJECT
public:
    explicit WindowShape(QWidget *window);
    ~WindowShape() override;

    // The fish's box and its outline, in the window's coordinates; put on the window while
    // it is shown.
    void setFish(const QRect &box, const QRegion &outline);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    class CompositorWatch;

    void apply();

    QWidget *const m_window;
    QRect m_box;
    QRegion m_outline;
    std::unique_ptr<CompositorWatch> m_compositor; // X11 only, from the first show on
};
