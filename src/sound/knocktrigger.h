#pragma once

#include <QDeadlineTimer>
#include <QtGlobal>

#include <functional>
#include <thread>

#include <windows.h>

// Starts the stream armed for the next sound the moment a click asks, on a thread of its own
// that waits on a condition variable. Waking it takes microseconds, even under Wine, which
// runs condition variables on the kernel's futexes; waking the sound thread's event loop goes
// through the window system, under Wine a round trip to the wineserver that takes several
// milliseconds on a busy machine. Only the start is done there: the stream stays the sound
// thread's. Each armed stream is started by exactly one of the two: the trigger, when fire()
// comes first, or the sound thread, once disarm() has given the stream back.
class KnockTrigger
{
public:
    using Start = std::function<void()>;

    KnockTrigger();
    ~KnockTrigger();

    // The sound thread's: `start` is what the next fire() runs. Returns its ticket.
    quint64 arm(Start start);
    // The sound thread's: takes the armed start back unfired (true), or, when a fire() took
    // it, waits until it has run (false).
    bool disarm(quint64 ticket);
    // Any thread's, and returns at once: runs the armed start unless `late` has passed by the
    // time the trigger's thread gets to it. False when nothing is armed.
    bool fire(QDeadlineTimer late);

private:
    void run();

    SRWLOCK m_lock = SRWLOCK_INIT;
    CONDITION_VARIABLE m_changed = CONDITION_VARIABLE_INIT;
    Start m_armed;
    quint64 m_armedTicket = 0;
    Start m_fired;
    quint64 m_firedTicket = 0; // until its start has run
    QDeadlineTimer m_late;
    quint64 m_lastTicket = 0;
    bool m_ending = false;
    std::thread m_thread;
};
