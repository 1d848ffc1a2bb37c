#pragma once

#include <QObject>
#include <QPointF>
#include <QTimer>

class QMouseEvent;

// Tells taps, secondary taps, long presses and pan starts apart with the platform's
// standard thresholds (drag distance, press-and-hold time). It only sees the presses
// its owner hands it, so the owner decides where gestures may begin.
class GestureRecognizer : public QObject
{
    Q_OBJECT
public:
    explicit GestureRecognizer(QObject *parent = nullptr);

    void press(const QMouseEvent *event);
    void move(const QMouseEvent *event);
    void release(const QMouseEvent *event);

    bool isPanning() const { return m_state == State::Panning; }

Q_SIGNALS:
    void tap();
    void secondaryTap();
    void longPress();
    // `scenePosition` is the pointer within the window, `globalPosition` on the screen.
    void panStart(QPointF scenePosition, QPointF globalPosition);
    void panUpdate(QPointF globalPosition);

private:
    enum class State { Idle, Primary, Secondary, Panning, Done };

    void reset();

    State m_state = State::Idle;
    QPointF m_pressPosition;
    Qt::MouseButton m_button = Qt::NoButton;
    QTimer m_holdTimer;
};
