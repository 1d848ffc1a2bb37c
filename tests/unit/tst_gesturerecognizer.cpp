#include "gesturerecognizer.h"
#include "testmain.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QStyleHints>
#include <QTest>

namespace {

constexpr int holdMs = 150;

void send(GestureRecognizer &gestures, QEvent::Type type, quint64 timestamp)
{
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
    QMouseEvent event(type, QPointF(10, 10), QPointF(10, 10), QPointF(110, 110), Qt::LeftButton, buttons, {});
    event.setTimestamp(timestamp);
    if (type == QEvent::MouseButtonPress)
        gestures.press(&event);
    else
        gestures.release(&event);
}

} // namespace

// A click or a long press, told by the events' own times whatever the thread was doing.
class TestGestureRecognizer : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QGuiApplication::styleHints()->setMousePressAndHoldInterval(holdMs); }
    void pressJudgedByItsOwnTimes_data();
    void pressJudgedByItsOwnTimes();
};

void TestGestureRecognizer::pressJudgedByItsOwnTimes_data()
{
    QTest::addColumn<quint64>("pressedAt");    // the press event's time
    QTest::addColumn<qint64>("heldUpMs");      // how far the clock jumps after the press
    QTest::addColumn<bool>("timerFirst");      // the hold timer fires before the release is seen
    QTest::addColumn<qint64>("releasedAfter"); // by the release event's time; -1: never released
    QTest::addColumn<QString>("outcome");
    QTest::newRow("click") << quint64(5000) << qint64(0) << false << qint64(60) << "tap";
    QTest::newRow("held") << quint64(5000) << qint64(0) << true << qint64(-1) << "long press";
    QTest::newRow("click whose release waited behind a held-up thread")
        << quint64(5000) << qint64(3000) << true << qint64(100) << "tap";
    QTest::newRow("long press whose release waited behind a held-up thread")
        << quint64(5000) << qint64(3000) << true << qint64(2000) << "long press";
    QTest::newRow("held through a held-up thread")
        << quint64(5000) << qint64(3000) << true << qint64(-1) << "long press";
    // A coarse timer may fire a little early; here it fires long before its time.
    QTest::newRow("held, the hold timer firing early")
        << quint64(5000) << qint64(-100) << true << qint64(-1) << "long press";
    QTest::newRow("click across the window system's clock wrapping")
        << quint64(0xffffffc0) << qint64(0) << false << qint64(96) << "tap";
}

void TestGestureRecognizer::pressJudgedByItsOwnTimes()
{
    QFETCH(quint64, pressedAt);
    QFETCH(qint64, heldUpMs);
    QFETCH(bool, timerFirst);
    QFETCH(qint64, releasedAfter);
    QFETCH(QString, outcome);

    // The steady clock, which the row makes jump.
    QElapsedTimer steady;
    steady.start();
    qint64 jump = 0;
    const auto now = [&] { return steady.elapsed() + jump; };
    int clockReads = 0;
    GestureRecognizer gestures(nullptr, [&] {
        ++clockReads;
        return now();
    });
    QSignalSpy tap(&gestures, &GestureRecognizer::tap);
    QSignalSpy longPress(&gestures, &GestureRecognizer::longPress);
    qint64 longPressAt = 0;
    connect(&gestures, &GestureRecognizer::longPress, this, [&] { longPressAt = now(); });

    const qint64 pressAt = now();
    send(gestures, QEvent::MouseButtonPress, pressedAt);
    jump = heldUpMs;
    if (timerFirst)
        QTRY_VERIFY(clockReads > 1); // the hold timer has looked at the clock
    if (releasedAfter >= 0)
        send(gestures, QEvent::MouseButtonRelease, quint32(pressedAt + quint64(releasedAfter)));
    else
        QTRY_COMPARE(longPress.count(), 1);

    QCOMPARE(tap.count(), outcome == QLatin1String("tap") ? 1 : 0);
    QCOMPARE(longPress.count(), outcome == QLatin1String("long press") ? 1 : 0);
    if (releasedAfter < 0)
        QCOMPARE_GE(longPressAt - pressAt, holdMs); // never before its time
}

TOCKWELL_TEST_MAIN(TestGestureRecognizer)
#include "tst_gesturerecognizer.moc"
