#pragma once

#include <QAnimationDriver>
#include <QCoreApplication>

// Drives Qt's animations by hand: time stands still until the test moves it, one
// millisecond per tick so that chained animations start when they would. Qt starts the
// driver through two chained posted calls, so each tick delivers posted events twice. Like
// a real driver it ticks only while Qt keeps it running, and elapsed() counts from the
// latest start, which is what Qt adds to its own clock.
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
            QCoreApplication::sendPostedEvents();
            if (!isRunning())
                continue;
            ++m_elapsed;
            advance();
        }
    }

protected:
    void start() override
    {
        m_elapsed = 0;
        QAnimationDriver::start();
    }

private:
    qint64 m_elapsed = 0;
};
