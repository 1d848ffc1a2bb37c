#include "gesturerecognizer.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QStyleHints>

GestureRecognizer::GestureRecognizer(QObject *parent)
    : QObject(parent)
{
    m_holdTimer.setSingleShot(true);
    m_holdTimer.setTimerType(Qt::PreciseTimer); // a coarse timer may fire a few percent early
    connect(&m_holdTimer, &QTimer::timeout, this, [this] {
        m_state = State::Done;
        Q_EMIT longPress();
    });
}

void GestureRecognizer::press(const QMouseEvent *event)
{
    if (m_state != State::Idle) {
        if (event->buttons() != event->button())
            return; // a second button while one is held changes nothing
        // No other button is down: the last gesture's release went elsewhere (a window
        // manager moving the window keeps it), so that gesture is over.
        reset();
    }
    m_pressPosition = event->globalPosition();
    m_button = event->button();
    if (event->button() == Qt::LeftButton) {
        m_state = State::Primary;
        m_holdTimer.start(QGuiApplication::styleHints()->mousePressAndHoldInterval());
    } else if (event->button() == Qt::RightButton) {
        m_state = State::Secondary;
    }
}

void GestureRecognizer::move(const QMouseEvent *event)
{
    if (m_state == State::Panning) {
        Q_EMIT panUpdate(event->globalPosition());
        return;
    }
    const QPointF travel = event->globalPosition() - m_pressPosition;
    if (travel.manhattanLength() < QGuiApplication::styleHints()->startDragDistance())
        return;
    if (m_state == State::Primary) {
        m_holdTimer.stop();
        m_state = State::Panning;
        Q_EMIT panStart(event->scenePosition(), event->globalPosition());
    } else if (m_state == State::Secondary) {
        m_state = State::Done; // a right-button drag is no tap
    }
}

void GestureRecognizer::release(const QMouseEvent *event)
{
    if (m_state == State::Idle || event->button() != m_button)
        return;
    const State state = m_state;
    reset();
    if (state == State::Primary)
        Q_EMIT tap();
    else if (state == State::Secondary)
        Q_EMIT secondaryTap();
}

void GestureRecognizer::reset()
{
    m_holdTimer.stop();
    m_state = State::Idle;
}
