#include "manualanimationdriver.h"
#include "muyu.h"
#include "myapp.h"
#include "overlay.h"
#include "programwide.h"
#include "testmain.h"
#include "toast.h"
#include "toastentry.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QPointer>
#include <QResizeEvent>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// One hand-moved clock for the toasts' waits and Qt's animations. Each millisecond first
// moves the animations, then runs the waits that fall due, as the event loop would.
class ManualClock
{
public:
    ManualClock()
    {
        // Waits are stored with an absolute due time: one of 200 ms asked for at 100 falls due at
        // 300. The lambda holds this clock's address, so the destructor has to take it out of the
        // scheduler again.
        Toast::setScheduler([this](int ms, QObject *context, std::function<void()> step) {
            m_waits.push_back({m_now + ms, context, std::move(step)});
        });
    }
    ~ManualClock() { Toast::setScheduler({}); }

    // The time is absolute, and one not after the present does nothing. Going one millisecond at a
    // time lets a wait requested by a step count from the moment that step ran, not from the end
    // of the jump.
    void advanceTo(qint64 ms)
    {
        while (m_now < ms) {
            ++m_now;
            // Animations move before the waits run, so a glide started by a wait at 200 gets its
            // first millisecond at 201 and has run exactly 50 ms at 250.
            m_animations.advanceBy(1);
            runDueWaits();
        }
    }
    qsizetype pendingWaits() const { return qsizetype(m_waits.size()); }
    bool animating() const { return m_animations.isRunning(); }

private:
    struct Wait
    {
        qint64 due;
        QPointer<QObject> context;
        std::function<void()> step;
    };

    void runDueWaits()
    {
        const auto isDue = [this](const Wait &wait) { return wait.due <= m_now; };
        // The search starts afresh after each step, because a step may schedule another wait and
        // so invalidate the iterators. A new wait that is already due runs in the same pass.
        for (auto due = std::find_if(m_waits.begin(), m_waits.end(), isDue); due != m_waits.end();
             due = std::find_if(m_waits.begin(), m_waits.end(), isDue)) {
            // Taken out and erased before it runs, so that the step is free to change the list.
            const Wait wait = std::move(*due);
            m_waits.erase(due);
            if (wait.context) // as a timer whose context object is gone
                wait.step();
        }
    }

    ManualAnimationDriver m_animations;
    qint64 m_now = 0;
    std::vector<Wait> m_waits;
};

// Qt holds back the resize event of a widget that is not shown, so it is sent directly. The event
// is built first because it needs the old size.
void deliverSize(MyApp &root, const QSize &size)
{
    QResizeEvent event(size, root.size());
    root.resize(size);
    QCoreApplication::sendEvent(&root, &event);
}

// The tolerance is absolute because some expected values are 0.0, where a relative comparison
// leaves no room for rounding.
bool near(double actual, double expected, double tolerance = 1e-9)
{
    return qAbs(actual - expected) <= tolerance;
}

// The mean grey of the fully inked pixels of a widget drawn alone on nothing.
int inkGrey(QWidget *widget)
{
    QImage image(widget->size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    // Leaving out DrawWindowBackground keeps the background transparent, so only the drawn content
    // counts.
    widget->render(&image, {}, {}, QWidget::DrawChildren);
    qint64 sum = 0;
    qint64 count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            // Antialiased edges are only partly opaque and would blur the mean. A toast that is
            // still fading has no full pixels at all and gives -1.
            if (qAlpha(pixel) == 255) {
                sum += qGray(pixel);
                ++count;
            }
        }
    }
    return count ? int(sum / count) : -1;
}

} // namespace

class TestToast : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void textFollowsTheCount_data();
    void textFollowsTheCount();
    void geometryFollowsTheView_data();
    void geometryFollowsTheView();
    void widestTextFitsTheWindow_data();
    void widestTextFitsTheWindow();
    void stagesOverTime();
    void rebuildMidGlideKeepsItsCourse();
    void newTargetMidGlideStartsFromTheShownValue();
    void earlierToastFollowsTheCount();
    void colourStaysWithItsToast();
    void stageChangeRebuildsOnlyItsOwnEntry();
    void lastRemovalLeavesNothingRunning();
    void noOverlayCompletesAtOnce();
    void toastDiesQuietlyWithItsOverlay();

private:
    // Entries are in order of insertion, the oldest at 0. An index out of range gives null.
    ToastEntry *entry(qsizetype index) const
    {
        return qobject_cast<ToastEntry *>(m_root->overlay()->entries().value(index));
    }
    QFuture<void> knock(const QColor &colour = Qt::black) { return Toast::toast(m_fish, colour); }

    std::unique_ptr<ManualClock> m_clock;
    std::unique_ptr<MyApp> m_root;
    // Belongs to the widget tree of m_root, so it is valid only as long as that lives; init()
    // looks it up again.
    WoodenFish *m_fish = nullptr;
};

void TestToast::init()
{
    windowSide = 162;
    meritCount = 1;
    // The clock comes before the app, so its scheduler is in place before a toast can ask for a
    // wait.
    m_clock = std::make_unique<ManualClock>();
    m_root = std::make_unique<MyApp>();
    deliverSize(*m_root, QSize(162, 162));
    m_fish = m_root->findChild<WoodenFish *>();
    QVERIFY(m_fish);
}

void TestToast::cleanup()
{
    // The reverse of init(): the widgets go while the clock their toasts wait on still exists.
    m_root.reset();
    m_clock.reset();
}

void TestToast::textFollowsTheCount_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("text");

    QTest::newRow("1") << 1 << QStringLiteral("功德+1");
    QTest::newRow("99") << 99 << QStringLiteral("功德+99");
    // From 100 on the text changes and shows the whole hundreds: 199 / 100 gives 1.
    QTest::newRow("100") << 100 << QStringLiteral("平安+1");
    QTest::newRow("199 rounds down") << 199 << QStringLiteral("平安+1");
    QTest::newRow("200") << 200 << QStringLiteral("平安+2");
    QTest::newRow("1000") << 1000 << QStringLiteral("平安+10");
}

void TestToast::textFollowsTheCount()
{
    QFETCH(int, count);
    QFETCH(QString, text);

    meritCount = count;
    knock();
    QCOMPARE(entry(0)->text(), text);
}

void TestToast::geometryFollowsTheView_data()
{
    QTest::addColumn<QSize>("view");
    QTest::addColumn<double>("side");
    QTest::addColumn<double>("left");
    QTest::addColumn<QList<double>>("tops"); // by stage
    QTest::addColumn<double>("fontPixels");

    // The figures fit left = windowSide - 0.4 * width, here 162 - 64.8 = 97.2. The tops are 2/15,
    // 1/15 and 0 of the height, and the font size is 8/75 of windowSide.
    QTest::newRow("162 square") << QSize(162, 162) << 162.0 << 97.2 << QList<double>{21.6, 10.8, 0.0} << 17.28;
    QTest::newRow("300 square") << QSize(300, 300) << 300.0 << 180.0 << QList<double>{40.0, 20.0, 0.0} << 32.0;
    QTest::newRow("240 x 180: across by width, down by height")
        << QSize(240, 180) << 240.0 << 144.0 << QList<double>{24.0, 12.0, 0.0} << 25.6;
}

void TestToast::geometryFollowsTheView()
{
    QFETCH(QSize, view);
    QFETCH(double, side);
    QFETCH(double, left);
    QFETCH(QList<double>, tops);
    QFETCH(double, fontPixels);

    windowSide = side;
    deliverSize(*m_root, view);
    knock();
    ToastEntry *toast = entry(0);

    // Text extents are linear in the font size; a size rounded to whole pixels misses by 0.3 px.
    QFont reference = ToastEntry::typeface();
    reference.setPixelSize(100);
    const QSizeF expected = QFontMetricsF(reference).size(Qt::TextSingleLine, toast->text()) * fontPixels / 100.0;
    const QSizeF shown = toast->shownRect().size();
    QVERIFY2(near(shown.height(), expected.height(), 0.05) && near(shown.width(), expected.width(), 0.05),
             qPrintable(QStringLiteral("text %1 x %2, expected %3 x %4")
                            .arg(shown.width())
                            .arg(shown.height())
                            .arg(expected.width())
                            .arg(expected.height())));

    const QList<QPair<int, double>> settled = {{0, 0.0}, {300, 1.0}, {600, 0.0}}; // (ms, opacity)
    for (int stage = 0; stage <= ToastEntry::lastStage; ++stage) {
        m_clock->advanceTo(settled[stage].first);
        QCOMPARE(toast->stage(), stage);
        QVERIFY(!toast->isGliding());
        QVERIFY(near(toast->shownRect().left(), left));
        QVERIFY(near(toast->shownRect().top(), tops[stage]));
        QCOMPARE(toast->shownOpacity(), settled[stage].second);
        // The widget covers the whole pixels around the shown text.
        QCOMPARE(toast->geometry(), toast->shownRect().toAlignedRect());
    }
}

void TestToast::widestTextFitsTheWindow_data()
{
    QTest::addColumn<double>("side");
    QTest::addColumn<int>("count");

    for (const double side : {162.0, 243.0, 324.0}) {
        QTest::addRow("功德+99 at %g px", side) << side << 99;
        QTest::addRow("平安+99 at %g px", side) << side << 9900;
    }
}

// The text is neither wrapped nor shrunk: its face alone keeps the widest ones inside the
// window, from 1x to 2x.
void TestToast::widestTextFitsTheWindow()
{
    QFETCH(double, side);
    QFETCH(int, count);
    const QStringList families = ToastEntry::typeface().families();
    if (std::none_of(families.begin(), families.end(), QFontDatabase::hasFamily))
        QSKIP("none of the merit text's faces is installed (scripts/install-deps brings them)");

    windowSide = side;
    meritCount = count;
    deliverSize(*m_root, QSize(qRound(side), qRound(side)));
    knock();
    const QRectF shown = entry(0)->shownRect();
    QVERIFY2(shown.right() <= side, qPrintable(QStringLiteral("%1 spans %2 to %3 in a window %4 wide, in %5")
                                                   .arg(entry(0)->text())
                                                   .arg(shown.left())
                                                   .arg(shown.right())
                                                   .arg(side)
                                                   .arg(QFontInfo(ToastEntry::typeface()).family())));
}

void TestToast::stagesOverTime()
{
    struct Probe
    {
        int at;
        int stage;
        double top;
        double opacity;
    };
    // The stage changes at 200 and 500 while the shown values still are the old ones; they then
    // move linearly for 100 ms. At 250 the top is halfway from 21.6 to 10.8, at 16.2. The times
    // must rise, as the clock cannot go back.
    const QList<Probe> probes = {
        {0, 0, 21.6, 0.0},   {199, 0, 21.6, 0.0}, {200, 1, 21.6, 0.0}, {250, 1, 16.2, 0.5}, {300, 1, 10.8, 1.0},
        {499, 1, 10.8, 1.0}, {500, 2, 10.8, 1.0}, {550, 2, 5.4, 0.5},  {600, 2, 0.0, 0.0},  {999, 2, 0.0, 0.0},
    };

    const QFuture<void> done = knock();
    ToastEntry *toast = entry(0);
    for (const Probe &probe : probes) {
        m_clock->advanceTo(probe.at);
        QCOMPARE(toast->stage(), probe.stage);
        QVERIFY2(near(toast->shownRect().top(), probe.top) && near(toast->shownOpacity(), probe.opacity),
                 qPrintable(QStringLiteral("at %1 ms: top %2, opacity %3")
                                .arg(probe.at)
                                .arg(toast->shownRect().top())
                                .arg(toast->shownOpacity())));
        QVERIFY(near(toast->shownRect().left(), 97.2));
    }
    // At 999 ms the invisible toast still holds its entry; the next millisecond removes it and
    // completes the future.
    QVERIFY(!done.isFinished());
    QCOMPARE(m_root->overlay()->entryCount(), 1);

    m_clock->advanceTo(1000);
    QCOMPARE(m_root->overlay()->entryCount(), 0);
    QVERIFY(done.isFinished());
    QVERIFY(!done.isCanceled());
}

void TestToast::rebuildMidGlideKeepsItsCourse()
{
    knock();
    ToastEntry *first = entry(0);
    m_clock->advanceTo(250);

    QSignalSpy rebuilds(first, &ToastEntry::rebuilt);
    knock(); // inserting rebuilds every entry, with the same targets for the first
    QCOMPARE(rebuilds.count(), 1);
    QVERIFY(near(first->shownRect().top(), 16.2));
    m_clock->advanceTo(275);
    // Three quarters of the first glide: 21.6 - 0.75 * 10.8 = 13.5. A glide started anew at 250
    // would be at 14.85 here.
    QVERIFY(near(first->shownRect().top(), 13.5));
    QVERIFY(near(first->shownOpacity(), 0.75));
    m_clock->advanceTo(300);
    QVERIFY(near(first->shownRect().top(), 10.8));
    QVERIFY(!first->isGliding());
}

void TestToast::newTargetMidGlideStartsFromTheShownValue()
{
    knock();
    ToastEntry *toast = entry(0);
    m_clock->advanceTo(250);

    // Left 97.2 → 42 and top (halfway at 16.2) → 20; the opacity keeps its course to 1.
    deliverSize(*m_root, QSize(300, 300));
    QVERIFY(near(toast->shownRect().left(), 97.2));
    // Left and top began a new 100 ms glide at 250 and are halfway, while the opacity ends its old
    // one on time.
    m_clock->advanceTo(300);
    QVERIFY(near(toast->shownRect().left(), 69.6));
    QVERIFY(near(toast->shownRect().top(), 18.1));
    QCOMPARE(toast->shownOpacity(), 1.0);
    m_clock->advanceTo(350);
    QVERIFY(near(toast->shownRect().left(), 42.0));
    QVERIFY(near(toast->shownRect().top(), 20.0));
}

void TestToast::earlierToastFollowsTheCount()
{
    meritCount = 99;
    knock();
    QCOMPARE(entry(0)->text(), QStringLiteral("功德+99"));

    meritCount = 100;
    knock();
    // An entry does not keep the text it was created with: the second knock changes the first
    // toast too.
    QCOMPARE(entry(0)->text(), QStringLiteral("平安+1"));
    QCOMPARE(entry(1)->text(), QStringLiteral("平安+1"));
}

void TestToast::colourStaysWithItsToast()
{
    knock(Qt::black);
    knock(Qt::white);
    // inkGrey() counts only opaque pixels, so both toasts must have reached full opacity.
    m_clock->advanceTo(300); // both fully shown

    QCOMPARE(inkGrey(entry(0)), 0);
    QCOMPARE(inkGrey(entry(1)), 255);
}

void TestToast::stageChangeRebuildsOnlyItsOwnEntry()
{
    knock();
    m_clock->advanceTo(100);
    knock();
    ToastEntry *first = entry(0);
    ToastEntry *second = entry(1);
    QVERIFY(!first->isGliding()); // the insertion changed none of its targets
    // The spies come after the second knock, so the rebuild caused by its insertion is not
    // counted.
    QSignalSpy firstRebuilds(first, &ToastEntry::rebuilt);
    QSignalSpy secondRebuilds(second, &ToastEntry::rebuilt);

    m_clock->advanceTo(200);
    QCOMPARE(first->stage(), 1);
    QCOMPARE(firstRebuilds.count(), 1);
    QCOMPARE(secondRebuilds.count(), 0);

    // The second toast was made at 100, so its own 200 ms are over here.
    m_clock->advanceTo(300);
    QCOMPARE(second->stage(), 1);
    QCOMPARE(firstRebuilds.count(), 1);
    QCOMPARE(secondRebuilds.count(), 1);
}

void TestToast::lastRemovalLeavesNothingRunning()
{
    QList<QFuture<void>> futures{knock()};
    m_clock->advanceTo(100);
    futures << knock();
    m_clock->advanceTo(250);
    futures << knock();
    const QPointer<ToastEntry> last = entry(2);

    // Each toast lasts 1000 ms, so those made at 0, 100 and 250 end at 1000, 1100 and 1250.
    m_clock->advanceTo(1249);
    QCOMPARE(m_root->overlay()->entryCount(), 1);
    m_clock->advanceTo(1250);
    QCOMPARE(m_root->overlay()->entryCount(), 0);
    for (const QFuture<void> &future : std::as_const(futures))
        QVERIFY(future.isFinished());
    QCOMPARE(m_clock->pendingWaits(), 0);

    // Deferred deletions wait for an event loop, which this test does not run, so they are
    // delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(last.isNull());
    m_clock->advanceTo(1252); // Qt stops its animation clock through posted calls
    QVERIFY(!m_clock->animating());
}

void TestToast::noOverlayCompletesAtOnce()
{
    QWidget lone;
    // Without an overlay, or without a widget, there is nothing to show: the future is finished on
    // return and no wait is scheduled.
    QVERIFY(Toast::toast(&lone, Qt::black).isFinished());
    QVERIFY(Toast::toast(nullptr, Qt::black).isFinished());
    QCOMPARE(m_clock->pendingWaits(), 0);
}

void TestToast::toastDiesQuietlyWithItsOverlay()
{
    const QFuture<void> done = knock();
    m_clock->advanceTo(250);
    m_root.reset();

    // Goes past the time the toast would have ended; the clock drops waits whose context is gone.
    m_clock->advanceTo(1000); // the waits of the dead toast do not run
    QVERIFY(done.isFinished());
    // Cancellation tells this end from a toast that ran its full time, whose future finishes
    // uncancelled.
    QVERIFY(done.isCanceled());
}

TOCKWELL_TEST_MAIN(TestToast)
#include "tst_toast.moc"
