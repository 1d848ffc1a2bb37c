#pragma once

#include <QAnimationDriver>
#include <QCoreApplication>

// Drives Qt's animations by hand: time stands still until the test moves it, one
// millisecond per tick so that chained animations start when they would. Qt registers a
// started animation through a posted call, so each tick delivers posted events first.
class ManualAnimationDriver : public QAnimationDriver
{
public:
    ManualAnimationDriver() { install(); }
    ~ManualAnimationDriver() override { uninstall(); }

    qint64 elapsed() const override { return m_elapsed; }

    void advanceBy(qint64 milliseconds)
    {
        for (qint64 step = 0; step < milliseconds; ++step) {
            QCoreApplication::sendPostedEvents();
            ++m_elapsed;
            advance();
        }
    }

private:
    qint64 m_elapsed = 0;
};
