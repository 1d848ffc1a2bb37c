#include "sound/knocktrigger.h"

#include <objbase.h>

#include <utility>

namespace {

// Holds the trigger's lock for one scope. Never held across a start: the click's thread
// takes it too.
class Locked
{
public:
    explicit Locked(SRWLOCK *lock)
        : m_lock(lock)
    {
        AcquireSRWLockExclusive(m_lock);
    }
    ~Locked() { ReleaseSRWLockExclusive(m_lock); }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;

private:
    SRWLOCK *m_lock;
};

} // namespace

KnockTrigger::KnockTrigger()
    : m_thread(&KnockTrigger::run, this)
{
}

KnockTrigger::~KnockTrigger()
{
    {
        Locked locked(&m_lock);
        m_ending = true;
    }
    WakeAllConditionVariable(&m_changed);
    m_thread.join();
}

quint64 KnockTrigger::arm(Start start)
{
    Locked locked(&m_lock);
    m_armed = std::move(start);
    m_armedTicket = ++m_lastTicket;
    return m_armedTicket;
}

bool KnockTrigger::disarm(quint64 ticket)
{
    Start dropped; // its reference to the stream goes once the lock is let go
    Locked locked(&m_lock);
    if (m_armedTicket == ticket) {
        dropped = std::exchange(m_armed, nullptr);
        m_armedTicket = 0;
        return true;
    }
    while (m_firedTicket == ticket)
        SleepConditionVariableSRW(&m_changed, &m_lock, INFINITE, 0);
    return false;
}

bool KnockTrigger::fire(QDeadlineTimer late)
{
    {
        Locked locked(&m_lock);
        if (!m_armedTicket || m_firedTicket)
            return false;
        m_fired = std::exchange(m_armed, nullptr);
        m_firedTicket = std::exchange(m_armedTicket, 0);
        m_late = late;
    }
    WakeAllConditionVariable(&m_changed);
    return true;
}

void KnockTrigger::run()
{
    // The starts are calls into the audio engine's objects, which any apartment may use.
    const bool comReady = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    for (;;) {
        Start start;
        bool inTime = false;
        {
            Locked locked(&m_lock);
            while (!m_firedTicket && !m_ending)
                SleepConditionVariableSRW(&m_changed, &m_lock, INFINITE, 0);
            if (m_ending)
                break;
            start = std::exchange(m_fired, nullptr);
            inTime = !m_late.hasExpired();
        }
        if (inTime)
            start();
        start = nullptr; // outside the lock, as the start itself
        {
            Locked locked(&m_lock);
            m_firedTicket = 0;
        }
        WakeAllConditionVariable(&m_changed);
    }
    if (comReady)
        CoUninitialize();
}
