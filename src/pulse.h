#pragma once

#include <QObject>
#include <QVariantAnimation>

// The knock's pulse: t runs at 1.0 per 100 ms up to 1.0 from wherever it is, then at once
// back down to 0.0, where it rests. The fish's scale follows t from 1.0 down to 0.9.
class Pulse : public QObject
{
    Q_OBJECT
public:
    static constexpr int fullRangeMs = 100;

    explicit Pulse(QObject *parent = nullptr);

    double value() const { return m_t; }
    double scale() const;
    bool isRunning() const { return m_controller.state() == QAbstractAnimation::Running; }
    bool isRising() const { return isRunning() && m_controller.endValue().toDouble() == 1.0; }

    // Sends t up to 1.0 from wherever it is.
    void forward();

Q_SIGNALS:
    void valueChanged();

private:
    void runTo(double target);
    void turnBackAtTop();

    QVariantAnimation m_controller;
    double m_t = 0.0;
};
