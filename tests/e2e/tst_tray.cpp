// The tray icon and its menu, with a tray host on the test desktop.
#include "desktop.h"

#include "recordinghttpserver.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <optional>

using namespace e2e;

namespace {

constexpr int loudPeak = 1000; // a knock is far louder; the idle null sink gives zeros
// Qt's default double-click time is 400 ms; a right click on the icon within it after the
// one that opened the last menu would be a double click, which opens no menu.
constexpr qint64 beyondDoubleClickMs = 500;
const QRect startPlace(1658, 818, 162, 162);

} // namespace

class TrayTest : public QObject
{
    Q_OBJECT

    std::optional<Desktop> desktop;
    std::optional<RecordingHttpServer> server;
    std::optional<QProcess> trayHost;
    QProcess *fish = nullptr;
    XWindow window = 0;
    XWindow icon = 0;
    QPoint onFish;
    qint64 lastMenuClick = -beyondDoubleClickMs;

    // Starts the program and waits for its fish on screen and its icon in the tray.
    bool start()
    {
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("TOCKWELL_STATS_ENDPOINT"), server->url().toString());
        environment.insert(QStringLiteral("TOCKWELL_REPORT_ENDPOINT"), server->url().toString());
        fish = desktop->startFish({}, environment);
        window = icon = 0;
        (void)QTest::qWaitFor(
            [&] {
                for (const XWindow found : desktop->windowsOf(fish))
                    (desktop->geometry(found).width() >= 100 ? window : icon) = found;
                return (window && icon) || fish->state() == QProcess::NotRunning;
            },
            15000);
        if (!window || !icon)
            return false;
        onFish = desktop->waitForFish(window);
        return !onFish.isNull();
    }
    // Opens the icon's menu and takes the item `downs` steps from the top (0: the last).
    void chooseFromMenu(int downs)
    {
        const QPoint middle = desktop->geometry(icon).center();
        QTest::qWait(int(std::max<qint64>(0, lastMenuClick + beyondDoubleClickMs - desktop->now())));
        lastMenuClick = desktop->press(middle, 3);
        desktop->release(3);
        // The menu is the program's third window.
        QVERIFY2(QTest::qWaitFor([&] { return desktop->windowsOf(fish).size() == 3; }, 5000), "no menu");
        if (downs == 0)
            desktop->tapKey("Up");
        for (int i = 0; i < downs; ++i)
            desktop->tapKey("Down");
        desktop->tapKey("Return");
        QVERIFY2(QTest::qWaitFor([&] { return desktop->windowsOf(fish).size() <= 2; }, 5000),
                 "the menu stayed open");
    }
    // Knocks once; returns the loudest sample heard after it and waits for its report.
    int knockAndListen(int expectedCount)
    {
        const qint64 pressed = desktop->press(onFish);
        QTest::qWait(30);
        desktop->release();
        (void)QTest::qWaitFor([&] { return desktop->sound(pressed).peak >= loudPeak; }, 2000);
        const int reports = QTest::qWaitFor([&] { return countReports() >= expectedCount; }, 10000);
        return reports ? desktop->sound(pressed).peak : -1;
    }
    qsizetype countReports() const
    {
        qsizetype reports = 0;
        for (const RecordedRequest &request : server->requests())
            reports += request.method == "POST" ? 1 : 0;
        return reports;
    }

private Q_SLOTS:
    void init();
    void cleanup();

    void quitFromTheMenu();
    void menuFromTheKeyboard();
    void bringBackAfterADrag();
    void muteHoldsAfterARestart();
    void startAtLogin();
};

void TrayTest::init()
{
    desktop.emplace();
    server.emplace();
    trayHost.emplace();
    trayHost->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    trayHost->setStandardOutputFile(QProcess::nullDevice());
    trayHost->start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("top"),
                                               QStringLiteral("--align"), QStringLiteral("right"),
                                               QStringLiteral("--widthtype"), QStringLiteral("request"),
                                               QStringLiteral("--height"), QStringLiteral("32"),
                                               QStringLiteral("--SetDockType"), QStringLiteral("false")});
    QVERIFY2(QTest::qWaitFor([&] { return desktop->hasSelectionOwner("_NET_SYSTEM_TRAY_S0"); }, 10000),
             "the tray host did not start");
}

void TrayTest::cleanup()
{
    desktop.reset();
    trayHost->kill();
    trayHost->waitForFinished(5000);
    trayHost.reset();
    server.reset();
}

void TrayTest::quitFromTheMenu()
{
    QVERIFY2(start(), "no fish or no icon in the tray");
    chooseFromMenu(0);
    QTRY_COMPARE_WITH_TIMEOUT(fish->state(), QProcess::NotRunning, 2000);
    QCOMPARE(fish->exitStatus(), QProcess::NormalExit);
    QCOMPARE(fish->exitCode(), 0);
}

// The menu key opens the same menu at the fish.
void TrayTest::menuFromTheKeyboard()
{
    QVERIFY2(start(), "no fish or no icon in the tray");
    desktop->tapKey("Menu");
    QVERIFY2(QTest::qWaitFor([&] { return desktop->windowsOf(fish).size() == 3; }, 5000), "no menu");
    QList<XWindow> windows = desktop->windowsOf(fish);
    windows.removeAll(window);
    windows.removeAll(icon);
    QVERIFY2(desktop->geometry(window).intersects(desktop->geometry(windows.value(0))), "the menu is not at the fish");
    desktop->tapKey("Up");
    desktop->tapKey("Return");
    QTRY_COMPARE_WITH_TIMEOUT(fish->state(), QProcess::NotRunning, 2000);
    QCOMPARE(fish->exitCode(), 0);
}

void TrayTest::bringBackAfterADrag()
{
    QVERIFY2(start(), "no fish or no icon in the tray");
    QVERIFY2(desktop->dragWindow(window, onFish, QPoint(-300, -200)), "the window did not follow the drag");
    QVERIFY(desktop->geometry(window) != startPlace);
    chooseFromMenu(3);
    QTRY_COMPARE_WITH_TIMEOUT(desktop->geometry(window), startPlace, 5000);
    QCOMPARE(fish->state(), QProcess::Running);
}

// Muted knocks count and report but are not heard, also after a restart; unmuted they are.
void TrayTest::muteHoldsAfterARestart()
{
    QVERIFY2(desktop->startRecording(), "parec records nothing");
    QVERIFY2(start(), "no fish or no icon in the tray");
    chooseFromMenu(1);
    QCOMPARE(knockAndListen(1), 0);

    desktop->closeWindow(window);
    QTRY_COMPARE_WITH_TIMEOUT(fish->state(), QProcess::NotRunning, 2000);
    QVERIFY2(start(), "no fish or no icon in the tray after the restart");
    QCOMPARE(knockAndListen(2), 0);

    chooseFromMenu(1);
    QVERIFY2(knockAndListen(3) >= loudPeak, "not heard after unmuting");
}

// The entry starts the real binary. Removed by hand, it shows unchecked the next time the menu
// opens, so choosing the item writes it again (a stale check mark would remove it instead).
void TrayTest::startAtLogin()
{
    const QString entry = desktop->configHome() + QStringLiteral("/autostart/tockwell.desktop");
    const auto execLine = [&entry] {
        QFile file(entry);
        if (!file.open(QIODevice::ReadOnly))
            return QByteArray();
        for (const QByteArray &line : file.readAll().split('\n'))
            if (line.startsWith("Exec="))
                return line;
        return QByteArray();
    };
    QVERIFY2(start(), "no fish or no icon in the tray");

    chooseFromMenu(2);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(entry), 5000);
    QCOMPARE(execLine(), "Exec=" + QFileInfo(qEnvironmentVariable("TOCKWELL_BINARY")).canonicalFilePath().toUtf8());

    QVERIFY(QFile::remove(entry));
    chooseFromMenu(2);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(entry), 5000);

    chooseFromMenu(2);
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(entry), 5000);
    QCOMPARE(fish->state(), QProcess::Running);
}

TOCKWELL_E2E_MAIN(TrayTest)
#include "tst_tray.moc"
