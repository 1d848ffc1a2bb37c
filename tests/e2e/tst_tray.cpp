// The tray icon and its menu, with a tray host on the test desktop.
#include "desktop.h"

#include "recordinghttpserver.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>

#include <algorithm>
#include <optional>

using namespace e2e;

namespace {

constexpr int loudPeak = 1000; // a knock is far louder; the idle null sink gives zeros
// Qt's default double-click time is 400 ms; a right click on the icon within it after the
// one that opened the last menu would be a double click, which opens no menu.
constexpr qint64 beyondDoubleClickMs = 500;
const QRect startPlace(1658, 818, 162, 162);

// The tray of desktops that show icons through D-Bus (StatusNotifierItem): where an item
// registers, and how a tray host reads its tooltip.
class StatusNotifierWatcher : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)

public:
    bool isHostRegistered() const { return true; }
    QString item; // the service of the last item registered

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString &service) { item = service; }
};

// The tooltip's title, as a tray host reads it; empty when there is none.
QString toolTipOf(const QDBusConnection &bus, const QString &item)
{
    QDBusMessage get = QDBusMessage::createMethodCall(item, QStringLiteral("/StatusNotifierItem"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("ToolTip");
    const QDBusMessage reply = bus.call(get);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return {};
    // (icon name, icon pixmaps (width, height, bytes), title, text)
    const auto toolTip = reply.arguments().value(0).value<QDBusVariant>().variant().value<QDBusArgument>();
    QString iconName, title, text;
    toolTip.beginStructure();
    toolTip >> iconName;
    toolTip.beginArray();
    while (!toolTip.atEnd()) {
        int width = 0, height = 0;
        QByteArray pixels;
        toolTip.beginStructure();
        toolTip >> width >> height >> pixels;
        toolTip.endStructure();
    }
    toolTip.endArray();
    toolTip >> title >> text;
    toolTip.endStructure();
    return title;
}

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
        fish = startWith({});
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
    QProcess *startWith(const QProcessEnvironment &extra)
    {
        QProcessEnvironment environment = extra;
        environment.insert(QStringLiteral("TOCKWELL_STATS_ENDPOINT"), server->url().toString());
        environment.insert(QStringLiteral("TOCKWELL_REPORT_ENDPOINT"), server->url().toString());
        return desktop->startFish({}, environment);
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
        QVERIFY2(QTest::qWaitFor([&] { return desktop->windowsOf(fish).size() <= 2; }, 5000), "the menu stayed open");
    }
    // Knocks once; returns the loudest sample heard after it and waits for its report.
    int knockAndListen(int expectedCount)
    {
        const qint64 pressed = desktop->click(onFish).pressed;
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
    void menuFromTheKeyboard_data();
    void menuFromTheKeyboard();
    void bringBackAfterADrag();
    void muteHoldsAfterARestart();
    void startAtLogin();
    void clickBringsTheFishForward();
    void toolTipShowsTheCounts();
};

void TrayTest::init()
{
    desktop.emplace();
    server.emplace();
    trayHost.emplace();
    trayHost->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    trayHost->setStandardOutputFile(QProcess::nullDevice());
    trayHost->start(QStringLiteral("trayer"),
                    {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                     QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request"),
                     QStringLiteral("--height"), QStringLiteral("32"), QStringLiteral("--SetDockType"),
                     QStringLiteral("false")});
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

void TrayTest::menuFromTheKeyboard_data()
{
    QTest::addColumn<bool>("atOnce");
    QTest::addColumn<QByteArrayList>("keys");

    const QByteArrayList menuKey{"Menu"};
    QTest::newRow("once the icon is in the tray") << false << menuKey;
    // Before the program has made its icon: the key is not lost for that.
    QTest::newRow("as soon as the fish shows") << true << menuKey;
    // For a keyboard without the menu key.
    QTest::newRow("Shift+F10") << false << QByteArrayList{"Shift_L", "F10"};
}

// The menu key or Shift+F10 opens the same menu at the fish.
void TrayTest::menuFromTheKeyboard()
{
    QFETCH(bool, atOnce);
    QFETCH(QByteArrayList, keys);
    if (atOnce) {
        fish = startWith({});
        window = desktop->waitForWindow(fish);
        QVERIFY2(window, "no fish shown");
        QVERIFY2(QTest::qWaitFor([&] { return desktop->hasFocus(window); }, 5000), "the fish never took the focus");
    } else {
        QVERIFY2(start(), "no fish or no icon in the tray");
    }
    desktop->tapKeys(keys);
    const auto menuAtTheFish = [&] {
        const QList<XWindow> windows = desktop->windowsOf(fish);
        return std::any_of(windows.begin(), windows.end(), [&](XWindow other) {
            return other != window && desktop->geometry(other).intersects(desktop->geometry(window));
        });
    };
    QVERIFY2(QTest::qWaitFor(menuAtTheFish, 5000), "no menu at the fish");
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

// Under another window kept on top, a click on the icon brings the fish forward.
void TrayTest::clickBringsTheFishForward()
{
    QVERIFY2(start(), "no fish or no icon in the tray");
    QVERIFY2(desktop->startCover(desktop->geometry(window)), "no window came over the fish");
    desktop->press(desktop->geometry(icon).center());
    desktop->release();
    const auto fishSeen = [&] { return near(desktop->grab(QRect(onFish, QSize(1, 1))).pixel(0, 0), qRgb(0, 0, 0), 8); };
    QVERIFY2(QTest::qWaitFor(fishSeen, 2000), "the fish stayed under the other window 2 s after the click");
    QCOMPARE(fish->state(), QProcess::Running);
}

// This run's count, today's and all time's, with the kept totals, after each knock; as a
// tray host reading the icon through D-Bus sees it.
void TrayTest::toolTipShowsTheCounts()
{
    QProcess bus;
    bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                              QStringLiteral("--nopidfile"), QStringLiteral("--print-address")});
    QVERIFY2(bus.waitForReadyRead(10000), "dbus-daemon did not start");
    const QString address = QString::fromLocal8Bit(bus.readLine().trimmed());
    const auto stopBus = qScopeGuard([&] {
        bus.kill();
        bus.waitForFinished(5000);
    });
    QDBusConnection connection = QDBusConnection::connectToBus(address, QStringLiteral("tray-host"));
    QVERIFY2(connection.isConnected(), qPrintable(connection.lastError().message()));
    const auto disconnect = qScopeGuard([] { QDBusConnection::disconnectFromBus(QStringLiteral("tray-host")); });
    StatusNotifierWatcher watcher;
    QVERIFY(connection.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                                      QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties));
    QVERIFY(connection.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")));

    // Kept from earlier runs today.
    const QString totals = desktop->dataHome() + QStringLiteral("/Tockwell/tockwell/totals.json");
    QVERIFY(QDir().mkpath(QFileInfo(totals).path()));
    QFile kept(totals);
    QVERIFY(kept.open(QIODevice::WriteOnly));
    kept.write(
        QJsonDocument(QJsonObject{{"day", QDate::currentDate().toString(Qt::ISODate)}, {"today", 5}, {"total", 321}})
            .toJson());
    kept.close();

    QProcessEnvironment environment;
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    fish = startWith(environment);
    window = desktop->waitForWindow(fish);
    QVERIFY2(window, "no window");
    onFish = desktop->waitForFish(window);
    QVERIFY2(!onFish.isNull(), "no fish shown");
    QVERIFY2(QTest::qWaitFor([&] { return !watcher.item.isEmpty(); }, 10000), "no icon registered with the tray");
    const auto expected = [](int run, int today, int total) {
        return QStringLiteral("Tockwell \u2014 this run %1 \u00b7 today %2 \u00b7 total %3")
            .arg(run)
            .arg(today)
            .arg(total);
    };
    QCOMPARE(toolTipOf(connection, watcher.item), expected(0, 5, 321));
    for (int knock = 1; knock <= 2; ++knock) {
        desktop->click(onFish);
        QTRY_COMPARE_WITH_TIMEOUT(toolTipOf(connection, watcher.item), expected(knock, 5 + knock, 321 + knock), 2000);
    }
}

TOCKWELL_E2E_MAIN(TrayTest)
#include "tst_tray.moc"
