// The merit toast as a person sees it: in the window's upper right, in the mode colour,
// whole inside the window, shown a moment after a knock and gone a second later.
#include "desktop.h"

#include <QProcess>

#include <optional>

using namespace e2e;

namespace {

// Text is anti-aliased: its stroke cores are near the ink, its edges anything between.
constexpr int inkTolerance = 48;
// "功德+1" at this size covers hundreds of pixels in the region; a stray pixel or two is no text.
constexpr int minimumInk = 40;

} // namespace

class ToastTest : public QObject
{
    Q_OBJECT

    std::optional<Desktop> desktop;
    QProcess *fish = nullptr;
    XWindow window = 0;
    QPoint onFish;

    QRect windowArea() const { return desktop->geometry(window); }
    // x from 0.6 to 1 of the side, y from 0 to 0.3 of it, in root coordinates.
    QRect upperRight() const
    {
        const QRect area = windowArea();
        const int side = area.width();
        return QRect(area.x() + side * 6 / 10, area.y(), side - side * 6 / 10, side * 3 / 10);
    }
    // A click as a person makes it; returns when the release reached the server.
    qint64 click(QPoint at, int button = 1) { return desktop->click(at, 50, button).released; }
    QImage grabAt(const QRect &area, qint64 ms, qint64 *grabbedAt = nullptr)
    {
        (void)QTest::qWaitFor([&] { return desktop->now() >= ms; }, int(ms - desktop->now()) + 1000);
        QImage shot = desktop->grab(area);
        if (grabbedAt)
            *grabbedAt = desktop->now();
        return shot;
    }

private Q_SLOTS:
    void init();
    void cleanup() { desktop.reset(); }

    void showsAndGoes_data();
    void showsAndGoes();
};

void ToastTest::init()
{
    desktop.emplace();
    QVERIFY2(desktop->startBackdrop(), "the backdrop did not show");
    fish = desktop->startFish();
    window = desktop->waitForWindow(fish);
    QVERIFY2(window, "no window");
    onFish = desktop->waitForFish(window);
    QVERIFY2(!onFish.isNull(), "no fish shown");
}

void ToastTest::showsAndGoes_data()
{
    QTest::addColumn<bool>("rightClickFirst");
    QTest::addColumn<int>("knocksBefore");
    QTest::addColumn<QRgb>("ink");
    QTest::addColumn<QString>("name");
    QTest::newRow("black by default") << false << 0 << qRgb(0, 0, 0) << "black";
    QTest::newRow("white after a right click") << true << 0 << qRgb(255, 255, 255) << "white";
    // "功德+11", the first text with two digits.
    QTest::newRow("the eleventh knock") << false << 10 << qRgb(0, 0, 0) << "eleventh";
}

void ToastTest::showsAndGoes()
{
    QFETCH(bool, rightClickFirst);
    QFETCH(int, knocksBefore);
    QFETCH(QRgb, ink);
    QFETCH(QString, name);

    if (rightClickFirst) {
        click(onFish, 3);
        // The fish itself turns white: the mode has changed once it shows.
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         const QImage shot = desktop->grab(windowArea());
                         return countPixels(shot, [](QRgb p) { return near(p, qRgb(255, 255, 255), 8); })
                                > shot.width() * shot.height() / 20;
                     },
                     5000),
                 "the fish did not turn white after a right click");
    }
    QTest::qWait(500); // settled, with nothing of a right click's doing left on screen

    const QRect region = upperRight();
    if (knocksBefore > 0) {
        const QImage idle = desktop->grab(region);
        for (int i = 0; i < knocksBefore; ++i)
            click(onFish);
        QVERIFY2(QTest::qWaitFor([&] { return desktop->grab(region) == idle; }, 5000),
                 "the earlier knocks' toasts did not go");
    }
    const QImage before = desktop->grab(region);
    const auto wasBackdrop = [&](int x, int y) { return near(before.pixel(x, y), backdropColour, 8); };
    const int backdropBefore = countPixels(before, [](QRgb p) { return near(p, backdropColour, 8); });
    QVERIFY2(backdropBefore > region.width() * region.height() / 2,
             qPrintable(
                 QStringLiteral("the region shows only %1 backdrop pixels before the click").arg(backdropBefore)));
    // Pixels that were backdrop before and now match `match`.
    const auto changed = [&](const QImage &after, const std::function<bool(QRgb)> &match) {
        int count = 0;
        for (int y = 0; y < after.height(); ++y)
            for (int x = 0; x < after.width(); ++x)
                count += wasBackdrop(x, y) && match(after.pixel(x, y)) ? 1 : 0;
        return count;
    };
    const auto inked = [&](QRgb p) { return near(p, ink, inkTolerance); };
    const auto notBackdrop = [](QRgb p) { return !near(p, backdropColour, 8); };

    const qint64 clicked = click(onFish);

    // Invisible for the first 200 ms: every look that surely fell in that time is judged.
    int earlyLooks = 0;
    for (qint64 at = clicked + 20; at < clicked + 180; at += 40) {
        qint64 lookedAt = 0;
        const QImage early = grabAt(region, at, &lookedAt);
        if (lookedAt - clicked >= 180)
            break;
        ++earlyLooks;
        QVERIFY2(changed(early, notBackdrop) == 0, qPrintable(QStringLiteral("%1 pixels changed %2 ms after the click")
                                                                  .arg(changed(early, notBackdrop))
                                                                  .arg(lookedAt - clicked)));
    }

    // From about 350 ms on, the toast must show in full before its fade starts at 500 ms; a
    // loaded machine may still be ending the fade-in at the first look, so look again till then.
    qint64 shownAt = 0;
    QImage shown = grabAt(region, clicked + 350, &shownAt);
    while (changed(shown, inked) < minimumInk && desktop->now() < clicked + 470) {
        QTest::qWait(10);
        shown = desktop->grab(region);
        shownAt = desktop->now();
    }
    const QImage wholeWindow = desktop->grab(windowArea());
    Desktop::save(wholeWindow, QStringLiteral("e2e-toast-%1.png").arg(name));
    // Enlarged pixel for pixel, for a person to read the glyphs.
    Desktop::save(wholeWindow.scaled(wholeWindow.size() * 3, Qt::IgnoreAspectRatio, Qt::FastTransformation),
                  QStringLiteral("e2e-toast-%1-3x.png").arg(name));
    const int inkPixels = changed(shown, inked);
    qInfo("%d %s pixels in the upper right %lld ms after the click", inkPixels, qPrintable(name), shownAt - clicked);
    QVERIFY2(inkPixels >= minimumInk,
             qPrintable(QStringLiteral("only %1 %2 pixels where the toast should be, %3 ms after the click")
                            .arg(inkPixels)
                            .arg(name)
                            .arg(shownAt - clicked)));
    // Its last column of ink clear of the window's edge: a text cut there inks it to the last pixel.
    const QRect inkBox = boundingBox(shown, inked);
    QVERIFY2(inkBox.right() < region.width() - 2,
             qPrintable(QStringLiteral("the text's ink reaches column %1 of a region %2 wide, at the window's edge")
                            .arg(inkBox.right())
                            .arg(region.width())));
    // Nothing in the other colour: the toast has the mode's.
    const QRgb other = ink == qRgb(0, 0, 0) ? qRgb(255, 255, 255) : qRgb(0, 0, 0);
    QCOMPARE(changed(shown, [&](QRgb p) { return near(p, other, inkTolerance); }), 0);

    const QImage gone = grabAt(region, clicked + 1200);
    const int left = changed(gone, notBackdrop);
    if (left != 0)
        Desktop::save(desktop->grab(windowArea()), QStringLiteral("e2e-toast-%1-left.png").arg(name));
    QVERIFY2(left == 0, qPrintable(QStringLiteral("%1 pixels still not backdrop 1.2 s after the click").arg(left)));
    QCOMPARE(fish->state(), QProcess::Running);
    if (earlyLooks == 0)
        QSKIP("the machine was too slow for a look within 180 ms of the click: the hidden first stage went unchecked");
}

TOCKWELL_E2E_MAIN(ToastTest)
#include "tst_toast.moc"
