#include "gesturerecognizer.h"

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QStyleHints>

namespace {

// A hold timer this late found its thread held up: the release may be waiting behind it.
constexpr qint64 heldUpMs = 100;
// Time for the events that came meanwhile to be handled, far shorter than a person notices.
constexpr int catchUpMs = 50;

int holdInterval()
{
    return QGuiApplication::styleHints()->mousePressAndHoldInterval();
}

} // namespace

GestureRecognizer::GestureRecognizer(QObject *parent, Clock clock)
    : QObject(parent)
    , m_clock(std::move(clock))
{
    // Coarse: a precise timer is a multimedia timer on Windows, whose start at the press and
    // stop at the release hold up the knock in between. A coarse one may fire a little early,
    // so the clock has the last word.
    m_holdTimer.setSingleShot(true);
    connect(&m_holdTimer, &QTimer::timeout, this, &GestureRecognizer::holdElapsed);
}

qint64 GestureRecognizer::steadyClock()
{
    return QDeadlineTimer::current().deadline();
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
    m_pressScenePosition = event->scenePosition();
    m_pressTime = event->timestamp();
    m_button = event->button();
    if (event->button() == Qt::LeftButton) {
        m_state = State::Primary;
        startHold(holdInterval());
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
        Q_EMIT panStart(event->scenePosition(), event->globalPosition(), m_pressScenePosition);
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
    // The window system's times are 32-bit milliseconds, which wrap.
    const quint32 heldMs = quint32(event->timestamp()) - quint32(m_pressTime);
    if (state == State::Primary && heldMs >= quint32(holdInterval()))
        Q_EMIT longPress(); // the hold timer was held up past it
    else if (state == State::Primary)
        Q_EMIT tap();
    else if (state == State::Secondary)
        Q_EMIT secondaryTap();
}

void GestureRecognizer::startHold(int ms)
{
    m_holdDue = m_clock() + ms;
    m_holdTimer.start(ms);
}

void GestureRecognizer::holdElapsed()
{
    const qint64 late = m_clock() - m_holdDue;
    if (late < 0)
        return m_holdTimer.start(int(-late));
    if (late > heldUpMs)
        return startHold(catchUpMs);
    m_state = State::Done;
    Q_EMIT longPress();
}

void GestureRecognizer::reset()
{
    m_holdTimer.stop();
    m_state = State::Idle;
}
