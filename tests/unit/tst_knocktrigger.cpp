/*
 * Checks how a KnockTrigger hands an armed start to a thread of its own: fire() lets it run there,
 * disarm() takes it back, and only one of the two can have it. The starts are RecordedStart
 * objects, whose Windows events let a test see that a start has begun and hold it there.
 */
#include "sound/knocktrigger.h"
#include "testmain.h"

#include <QTest>

#include <atomic>
#include <thread>

namespace {

// A start that tells on which thread it ran, and may be held until the test lets it go.
struct RecordedStart
{
    std::atomic<int> runs = 0;
    std::atomic<bool> onOtherThread = false;
    std::atomic<bool> returned = false;
    HANDLE entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Set from the beginning and reset by hand only, so a start runs straight through unless a
    // test resets it first.
    HANDLE release = CreateEventW(nullptr, TRUE, TRUE, nullptr);

    ~RecordedStart()
    {
        CloseHandle(entered);
        CloseHandle(release);
    }

    KnockTrigger::Start start(DWORD testThread)
    {
        // The start keeps a pointer to this object, so the tests declare it before the trigger,
        // which is then destroyed first.
        return [this, testThread] {
            onOtherThread = GetCurrentThreadId() != testThread;
            ++runs;
            SetEvent(entered);
            WaitForSingleObject(release, INFINITE);
            // Set last, so true means that the start has nothing left to do.
            returned = true;
        };
    }
};

} // namespace

class TestKnockTrigger : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void eachArmedStartRunsOnce_data();
    void eachArmedStartRunsOnce();
    void disarmWaitsForAStartUnderWay();
};

void TestKnockTrigger::eachArmedStartRunsOnce_data()
{
    QTest::addColumn<bool>("armed");
    QTest::addColumn<bool>("disarmedFirst");
    QTest::addColumn<bool>("late");
    QTest::addColumn<bool>("fired");
    QTest::addColumn<int>("runs");

    QTest::newRow("armed, fired: runs on the trigger's thread") << true << false << false << true << 1;
    QTest::newRow("nothing armed: nothing to fire") << false << false << false << false << 0;
    QTest::newRow("taken back first: the sound thread's to start") << true << true << false << false << 0;
    QTest::newRow("fired too late: not started") << true << false << true << true << 0;
}

void TestKnockTrigger::eachArmedStartRunsOnce()
{
    QFETCH(bool, armed);
    QFETCH(bool, disarmedFirst);
    QFETCH(bool, late);
    QFETCH(bool, fired);
    QFETCH(int, runs);

    RecordedStart recorded;
    KnockTrigger trigger;
    const quint64 ticket = armed ? trigger.arm(recorded.start(GetCurrentThreadId())) : 0;
    if (disarmedFirst)
        QVERIFY(trigger.disarm(ticket));

    // True means that the fire took the armed start, not that it ran: with the deadline of 0 it
    // returns true and `runs` stays 0.
    QCOMPARE(trigger.fire(QDeadlineTimer(late ? 0 : 60'000)), fired);
    // A second click finds nothing armed: the stream is started once.
    QVERIFY(!trigger.fire(QDeadlineTimer(60'000)));
    // This wait also makes the count below reliable, as the start runs on another thread.
    if (fired) // once a fire took it, taking it back waits for its start and fails
        QVERIFY(!trigger.disarm(ticket));
    QCOMPARE(recorded.runs.load(), runs);
    if (runs)
        QVERIFY(recorded.onOtherThread);
}

// The sound thread never touches a stream whose start is under way on the trigger's thread.
void TestKnockTrigger::disarmWaitsForAStartUnderWay()
{
    RecordedStart recorded;
    ResetEvent(recorded.release);
    KnockTrigger trigger;
    const quint64 ticket = trigger.arm(recorded.start(GetCurrentThreadId()));
    QVERIFY(trigger.fire(QDeadlineTimer(60'000)));
    QCOMPARE(WaitForSingleObject(recorded.entered, 60'000), WAIT_OBJECT_0);

    bool takenBack = true;
    bool startHadReturned = false;
    HANDLE disarming = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // disarm() blocks until the start returns, and the start waits for this test's release, so it
    // needs a second thread.
    std::thread soundThread([&] {
        SetEvent(disarming);
        takenBack = trigger.disarm(ticket);
        // Read right after disarm(), to show that it did not come back before the start was done.
        startHadReturned = recorded.returned;
    });
    WaitForSingleObject(disarming, INFINITE);
    SetEvent(recorded.release);
    // The two results are plain bools, so they are read only after the join.
    soundThread.join();
    CloseHandle(disarming);
    QVERIFY(!takenBack);
    QVERIFY(startHadReturned);
}

TOCKWELL_TEST_GUILESS_MAIN(TestKnockTrigger)
#include "tst_knocktrigger.moc"
