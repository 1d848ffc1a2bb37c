// Clicks, drags and a long press through the X server, on the fish and beside it.
#include "desktop.h"

#include <QHash>

#include <cstdlib>
#include <optional>

using namespace e2e;

namespace {

// A knock is far louder than this; a null sink playing nothing gives exact zeros.
constexpr int loudPeak = 1000;

// The row that presses the moment the window shows, before the fish is drawn.
bool pressesAtOnce()
{
    return QByteArray(QTest::currentDataTag()).startsWith("at once");
}

} // namespace

class GesturesTest : public QObject
{
    Q_OBJECT

    std::optional<Desktop> desktop;
    QProcess *fish = nullptr;
    XWindow window = 0;
    QPoint onFish;
    QPoint inCorner; // inside the window, outside the picture
    QPoint inPictureBox;

private Q_SLOTS:
    void init();
    void cleanup() { desktop.reset(); }

    void click_data();
    void click();
    void drag_data();
    void drag();
    void longPressQuits();
};

// Each test waits for the fish to be drawn, but for the drag started as soon as the window shows.
void GesturesTest::init()
{
    desktop.emplace();
    fish = desktop->startFish();
    window = desktop->waitForWindow(fish);
    QVERIFY2(window, "no window");
    const QRect area = desktop->geometry(window);
    inCorner = area.topLeft() + QPoint(area.width() / 20, area.width() / 20);
    // The middle of the picture's box, which reacts whatever the picture holds there.
    inPictureBox = area.topLeft() + QPoint(area.width() / 2, area.height() * 6 / 10);
    // On GNOME the window takes the pointer once mutter shows it, a moment after it is mapped.
    if (pressesAtOnce()) {
        QVERIFY2(desktop->pointerReaches(window, inPictureBox), "the window never took the pointer");
        return;
    }
    onFish = desktop->waitForFish(window);
    QVERIFY2(!onFish.isNull(), "no fish shown");
}

void GesturesTest::click_data()
{
    QTest::addColumn<bool>("onTheFish");
    QTest::newRow("on the fish: heard") << true;
    QTest::newRow("in the corner: silent") << false;
}

void GesturesTest::click()
{
    QFETCH(bool, onTheFish);
    QVERIFY2(desktop->startRecording(), "parec records nothing");

    const auto [pressed, released] = desktop->click(onTheFish ? onFish : inCorner, 60);
    const bool loud = QTest::qWaitFor([&] { return desktop->sound(pressed).peak >= loudPeak; },
                                      onTheFish ? 5000 : 1500);
    const Sound heard = desktop->sound(pressed);
    if (onTheFish) {
        QVERIFY2(loud, qPrintable(QStringLiteral("peak %1 of 32767: no knock").arg(heard.peak)));
        qInfo("knock: peak %d, onset %lld ms after the press, %lld ms after the release", heard.peak,
              heard.onsetMs - pressed, heard.onsetMs - released);
        QVERIFY2(heard.onsetMs - pressed < 1000, "heard more than 1 s after the press");
    } else {
        QVERIFY2(!loud, qPrintable(QStringLiteral("heard a peak of %1 at %2 ms after the press")
                                       .arg(heard.peak)
                                       .arg(heard.onsetMs - pressed)));
    }
    QCOMPARE(fish->state(), QProcess::Running);
}

void GesturesTest::drag_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<int>("steps"); // moves of the pointer, 15 ms apart
    QTest::addColumn<QPoint>("expectedMove");
    QTest::newRow("on the fish: moves") << "fish" << 40 << QPoint(-300, -200);
    // The first move the program sees is far from the press (a quick hand, or moves merged on
    // a busy desktop): the point pressed still stays under the pointer.
    QTest::newRow("on the fish, a quick hand: moves with it") << "fish" << 10 << QPoint(-300, -200);
    QTest::newRow("at once after the window appears: moves") << "picture box" << 40 << QPoint(-300, -200);
    QTest::newRow("from the corner: stays") << "corner" << 40 << QPoint(0, 0);
}

// Held past the long-press time as well: neither a drag nor a press beside the fish quits.
void GesturesTest::drag()
{
    QFETCH(QString, from);
    QFETCH(int, steps);
    QFETCH(QPoint, expectedMove);
    const QHash<QString, QPoint> places{{"fish", onFish}, {"picture box", inPictureBox}, {"corner", inCorner}};
    const QPoint before = desktop->geometry(window).topLeft();
    const QPoint target = before + expectedMove;
    const auto atTarget = [&] {
        const QPoint off = desktop->geometry(window).topLeft() - target;
        return std::abs(off.x()) <= 10 && std::abs(off.y()) <= 10;
    };

    // A person reaches for the fish a moment after it shows.
    if (!pressesAtOnce())
        QTest::qWait(reactionMs);
    const qint64 pressed = desktop->pressAndMove(places.value(from), QPoint(-300, -200), steps);
    // A window manager moving the window follows the pointer a moment later.
    (void)QTest::qWaitFor(atTarget, 3000);
    (void)QTest::qWaitFor([&] { return desktop->now() >= pressed + 1200; }, 2000);
    desktop->release();
    QTest::qWait(300); // a move that should not happen has had time to show
    const QPoint moved = desktop->geometry(window).topLeft() - before;
    qInfo("window moved by (%d,%d)", moved.x(), moved.y());
    QVERIFY2(atTarget(), qPrintable(QStringLiteral("moved by (%1,%2), expected about (%3,%4)")
                                        .arg(moved.x())
                                        .arg(moved.y())
                                        .arg(expectedMove.x())
                                        .arg(expectedMove.y())));
    QCOMPARE(fish->state(), QProcess::Running);
    QCOMPARE(desktop->windowsOf(fish).size(), 1);
}

void GesturesTest::longPressQuits()
{
    const qint64 pressed = desktop->press(onFish);
    const bool endedWhileHeld = QTest::qWaitFor([&] { return fish->state() == QProcess::NotRunning; }, 1500);
    const qint64 ended = desktop->now();
    desktop->release();
    qInfo("long press: %s %lld ms after the press", endedWhileHeld ? "ended while held," : "still running",
          ended - pressed);
    QVERIFY2(endedWhileHeld, "the program did not end while the button was held");
    QCOMPARE(fish->exitStatus(), QProcess::NormalExit);
    QCOMPARE(fish->exitCode(), 0);
}

TOCKWELL_E2E_MAIN(GesturesTest)
#include "tst_gestures.moc"
