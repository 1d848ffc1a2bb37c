/*
 * Checks that LazyPlugin answers those who wait for a plugin, whether it loads or not and whether
 * the load runs on a worker or in the calling thread. Each row registers waiters, calls preload(),
 * which must not answer them, then loads and compares what they were given. A failed load is an
 * answer too: the waiters get a null pointer, which the test turns into a number.
 */
#include "lazyplugin.h"
#include "probe.h"
#include "testmain.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Differs from the probe's 42 and from the 0 that late starts with, so a failed load can't be
// mistaken for either.
constexpr int noPlugin = -1;

int answerOf(const Probe *probe)
{
    return probe ? probe->answer() : noPlugin;
}

} // namespace

class TestLazyPlugin : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everyWaiterIsAnswered_data();
    void everyWaiterIsAnswered();

private:
    QTemporaryDir m_dir;
};

void TestLazyPlugin::everyWaiterIsAnswered_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("onWorker");
    QTest::addColumn<int>("expected");

    // This file exists but is no library, so the load fails later than for a path with nothing
    // there. It lies in the member folder, which outlives all the rows.
    QFile corrupt(m_dir.filePath(QStringLiteral("corrupt-probe.so")));
    QVERIFY(corrupt.open(QIODevice::WriteOnly));
    corrupt.write("not a shared library");
    corrupt.close();

    const QString built = QStringLiteral(TOCKWELL_PROBE_PLUGIN);
    const QString missing = m_dir.filePath(QStringLiteral("missing-probe"));
    for (const bool onWorker : {true, false}) {
        const char *where = onWorker ? "on a worker" : "here";
        QTest::addRow("built, %s", where) << built << onWorker << 42;
        QTest::addRow("missing, %s", where) << missing << onWorker << noPlugin;
        QTest::addRow("corrupt, %s", where) << corrupt.fileName() << onWorker << noPlugin;
    }
}

// Several waiters before the load (a future keeps only one continuation of its own), one
// whose context goes before it, and one after it, which is answered at once.
void TestLazyPlugin::everyWaiterIsAnswered()
{
    QFETCH(QString, file);
    QFETCH(bool, onWorker);
    QFETCH(int, expected);

    LazyPlugin<Probe> plugin(file);
    QList<int> answers;
    QObject first, second;
    auto *gone = new QObject;
    bool goneAnswered = false;
    plugin.whenLoaded(&first, [&](Probe *probe) { answers << answerOf(probe); });
    plugin.whenLoaded(&second, [&](Probe *probe) { answers << answerOf(probe); });
    plugin.whenLoaded(gone, [&](Probe *) { goneAnswered = true; });
    delete gone;

    plugin.preload();
    // One turn of the event loop, so that an answer wrongly queued by preload() would show up
    // here.
    QTest::qWait(0);
    QVERIFY2(answers.isEmpty(), "answered before the load was asked for");
    QCOMPARE(plugin.loaded(), nullptr);

    if (onWorker) {
        plugin.load();
    } else {
        // loadHere() has to be done when it returns, so the result is checked before the event
        // loop runs again.
        plugin.loadHere();
        QCOMPARE(answerOf(plugin.loaded()), expected);
    }
    QTRY_COMPARE(answers.size(), 2);
    QCOMPARE(answers, QList<int>({expected, expected}));
    QCOMPARE(answerOf(plugin.loaded()), expected);

    int late = 0;
    // The check follows with no event loop in between, so it passes only if the callback ran
    // inside whenLoaded().
    plugin.whenLoaded(&first, [&](Probe *probe) { late = answerOf(probe); });
    QCOMPARE(late, expected);
    QTest::qWait(0);
    QVERIFY(!goneAnswered);
}

TOCKWELL_TEST_MAIN(TestLazyPlugin)
#include "tst_lazyplugin.moc"
