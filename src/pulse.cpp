#include "pulse.h"

#include <cmath>

Pulse::Pulse(QObject *parent)
    : QObject(parent)
{
    m_controller.setEasingCurve(QEasingCurve::Linear);
    connect(&m_controller, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_t = value.toDouble();
        Q_EMIT valueChanged();
    });
    connect(&m_controller, &QVariantAnimation::finished, this, &Pulse::turnBackAtTop);
}

double Pulse::scale() const
{
    return std::lerp(1.0, 0.9, m_t);
}

void Pulse::forward()
{
    if (!isRising())
        runTo(1.0);
}

void Pulse::turnBackAtTop()
{
    if (m_t == 1.0)
        runTo(0.0);
}

void Pulse::runTo(double target)
{
    m_controller.stop();
    const int duration = int(std::lround(std::abs(target - m_t) * fullRangeMs));
    if (duration == 0) {
        m_t = target;
        Q_EMIT valueChanged();
        turnBackAtTop();
        return;
    }
    m_controller.setStartValue(m_t);
    m_controller.setEndValue(target);
    m_controller.setDuration(duration);
    m_controller.start();
}
