#include "platform/singleinstance.h"
#include "testmain.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

class TestSingleInstance : public QObject
{
    Q_OBJECT
public:
    static void initMain()
    {
        static QTemporaryDir runtime;
        qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
        qputenv("TMP", runtime.path().toLocal8Bit()); // where the lock goes on Windows
        qputenv("TEMP", runtime.path().toLocal8Bit());
        qputenv("DISPLAY", ":7");
    }

private Q_SLOTS:
    void laterStartHandsOverItsArguments();
    void socketIsPrivateAndScoped();
    void staleSocketIsReplaced();
    void leftoverLockWithOurOwnPidIsStale();
    void silentPeerDoesNotBlockLaterStarts();
    void laterStartLeavesWhenNobodyAnswers();
    void laterStartTakesOverWhenTheFirstIsGone();
    void laterStartTakesOverWhenTheFirstEndsUnheard();
    void releasedGuardLetsTheNextStartRun();
    void oneLockPerXServer_data();
    void oneLockPerXServer();

private:
    int m_keys = 0;
    QString freshKey() { return QStringLiteral("guard_test_%1").arg(++m_keys); }
};

void TestSingleInstance::laterStartHandsOverItsArguments()
{
    const QString key = freshKey();
    SingleInstance first(key);
    QCOMPARE(first.claim(), SingleInstance::Role::Primary);
    QSignalSpy started(&first, &SingleInstance::laterStart);

    SingleInstance later(key);
    QCOMPARE(later.claim(), SingleInstance::Role::Secondary);
    QSignalSpy left(&later, &SingleInstance::handedOver);
    const QStringList arguments{QStringLiteral("tockwell"), QStringLiteral("功德 x")};
    // As a Wayland compositor makes them.
    const QString token = QStringLiteral("7a1e0c54-0e2b-4d7f-9c1e-2f3b8a6d9e01");
    later.handOver(arguments, token);

    QVERIFY(started.wait(2000));
    QCOMPARE(started.first().at(0).toStringList(), arguments);
    QCOMPARE(started.first().at(1).toString(), token);
    QTRY_VERIFY_WITH_TIMEOUT(left.count() >= 1, 2000);
}

void TestSingleInstance::socketIsPrivateAndScoped()
{
    const QString key = freshKey();
    SingleInstance first(key);
    QCOMPARE(first.claim(), SingleInstance::Role::Primary);

    const QString socket = SingleInstance::serverName(key);
#ifdef Q_OS_WIN
    // Pipe names are machine-wide: the user's name and the logon session are part of it (the
    // pipe's access list, from QLocalServer::UserAccessOption, cannot be read back through Qt).
    QVERIFY2(socket.contains(QLatin1Char('-') + qEnvironmentVariable("USERNAME") + QLatin1Char('-')),
             qPrintable(socket));
    QVERIFY2(!socket.contains(QLatin1Char('\\')) && !socket.contains(QLatin1Char('/')), qPrintable(socket));
#else
    QVERIFY2(socket.startsWith(qEnvironmentVariable("XDG_RUNTIME_DIR")), qPrintable(socket));
    QVERIFY(socket.contains(QLatin1String("_7"))); // the display is part of the name
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
                                      | QFile::WriteOther | QFile::ExeOther;
    QCOMPARE(QFileInfo(socket).permissions() & others, QFile::Permissions());
#endif
}

void TestSingleInstance::staleSocketIsReplaced()
{
    const QString key = freshKey();
    {
        QFile leftover(SingleInstance::serverName(key));
        QVERIFY(leftover.open(QIODevice::WriteOnly));
    }
    SingleInstance first(key);
    QCOMPARE(first.claim(), SingleInstance::Role::Primary);
    QSignalSpy started(&first, &SingleInstance::laterStart);
    SingleInstance later(key);
    QCOMPARE(later.claim(), SingleInstance::Role::Secondary);
    later.handOver({});
    QVERIFY(started.wait(2000));
}

// A killed instance whose PID the next start got again (Wine, containers): its lock names
// the new process, which must not take itself for the running instance.
void TestSingleInstance::leftoverLockWithOurOwnPidIsStale()
{
    const QString key = freshKey();
    QString lockPath;
    QByteArray ownLock;
    {
        SingleInstance dead(key);
        QCOMPARE(dead.claim(), SingleInstance::Role::Primary);
        const QStringList locks = QDir(qEnvironmentVariable("XDG_RUNTIME_DIR"))
                                      .entryList({QStringLiteral("*%1*.lock").arg(key)}, QDir::Files);
        QCOMPARE(locks.size(), 1);
        lockPath = QDir(qEnvironmentVariable("XDG_RUNTIME_DIR")).filePath(locks.first());
        QFile lock(lockPath);
        QVERIFY(lock.open(QIODevice::ReadOnly));
        ownLock = lock.readAll();
        QVERIFY(ownLock.startsWith(QByteArray::number(QCoreApplication::applicationPid()) + '\n'));
    }
    QFile leftover(lockPath);
    QVERIFY(leftover.open(QIODevice::WriteOnly));
    leftover.write(ownLock);
    leftover.close();

    SingleInstance next(key);
    QCOMPARE(next.claim(), SingleInstance::Role::Primary);
    SingleInstance later(key);
    QCOMPARE(later.claim(), SingleInstance::Role::Secondary);
}

void TestSingleInstance::silentPeerDoesNotBlockLaterStarts()
{
    const QString key = freshKey();
    SingleInstance first(key);
    QCOMPARE(first.claim(), SingleInstance::Role::Primary);
    QSignalSpy started(&first, &SingleInstance::laterStart);

    QLocalSocket silent;
    silent.connectToServer(SingleInstance::serverName(key));
    QVERIFY(silent.waitForConnected(1000));

    SingleInstance later(key);
    QCOMPARE(later.claim(), SingleInstance::Role::Secondary);
    later.handOver({QStringLiteral("x")});
    QVERIFY(started.wait(2000));
    QTRY_COMPARE_WITH_TIMEOUT(silent.state(), QLocalSocket::UnconnectedState, 3000);
}

void TestSingleInstance::laterStartLeavesWhenNobodyAnswers()
{
    const QString key = freshKey();
    SingleInstance first(key);
    QCOMPARE(first.claim(), SingleInstance::Role::Primary);
    QFile::remove(SingleInstance::serverName(key)); // holds the lock but cannot be reached

    SingleInstance later(key);
    QCOMPARE(later.claim(), SingleInstance::Role::Secondary);
    QSignalSpy left(&later, &SingleInstance::handedOver);
    later.handOver({});
    QTRY_VERIFY_WITH_TIMEOUT(left.count() >= 1, 2500);
}

// The first instance is gone before it answers: the later start holds the lock instead, and
// hears the starts after it.
void TestSingleInstance::laterStartTakesOverWhenTheFirstIsGone()
{
    const QString key = freshKey();
    auto first = std::make_unique<SingleInstance>(key);
    QCOMPARE(first->claim(), SingleInstance::Role::Primary);
    SingleInstance later(key);
    QCOMPARE(later.claim(), SingleInstance::Role::Secondary);
    QSignalSpy tookOver(&later, &SingleInstance::tookOver);
    QSignalSpy left(&later, &SingleInstance::handedOver);
    later.handOver({});
    first.reset();

    QVERIFY(tookOver.wait(5000));
    QCOMPARE(left.count(), 0);
    QSignalSpy started(&later, &SingleInstance::laterStart);
    SingleInstance next(key);
    QCOMPARE(next.claim(), SingleInstance::Role::Secondary);
    next.handOver({QStringLiteral("next")});
    QVERIFY(started.wait(2000));
    QCOMPARE(started.first().first().toStringList(), QStringList{QStringLiteral("next")});
}

// The running instance drops the connection unanswered (as one that ends meanwhile does; here
// for a message past its cap), and its lock stays held until its process is wholly gone
// (reaped). The later start waits for the lock rather than leave nothing running.
void TestSingleInstance::laterStartTakesOverWhenTheFirstEndsUnheard()
{
    const QString key = freshKey();
    auto first = std::make_unique<SingleInstance>(key);
    QCOMPARE(first->claim(), SingleInstance::Role::Primary);
    QSignalSpy started(first.get(), &SingleInstance::laterStart);

    SingleInstance later(key);
    QCOMPARE(later.claim(), SingleInstance::Role::Secondary);
    QSignalSpy tookOver(&later, &SingleInstance::tookOver);
    QSignalSpy left(&later, &SingleInstance::handedOver);
    later.handOver({QString(40 * 1024, QLatin1Char('x'))});
    // The hand-over is over (it removes itself) while the lock is still held.
    QVERIFY(QTest::qWaitFor([&] { return later.children().isEmpty(); }, 5000));
    QCOMPARE(started.count(), 0);
    first.reset();

    QVERIFY(tookOver.wait(5000));
    QCOMPARE(left.count(), 0);
}

// Let go at the program's end, before it is gone: a start meanwhile runs its own fish.
void TestSingleInstance::releasedGuardLetsTheNextStartRun()
{
    const QString key = freshKey();
    SingleInstance first(key);
    QCOMPARE(first.claim(), SingleInstance::Role::Primary);
    first.release();
#ifndef Q_OS_WIN
    QVERIFY(!QFile::exists(SingleInstance::serverName(key)));
#endif
    SingleInstance next(key);
    QCOMPARE(next.claim(), SingleInstance::Role::Primary);
}

void TestSingleInstance::oneLockPerXServer_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("later");
    QTest::addColumn<bool>("oneServer");

    QTest::newRow("a screen number") << ":7"
                                     << ":7.1" << true;
    QTest::newRow("the unix host") << ":7"
                                   << "unix:7" << true;
    QTest::newRow("the unix protocol") << "unix/:7"
                                       << ":7.0" << true;
    QTest::newRow("a host in capitals") << "Box:3"
                                        << "box:3.0" << true;
    QTest::newRow("another display") << ":7"
                                     << ":8" << false;
    QTest::newRow("another host") << "box:7"
                                  << ":7" << false;
    // ssh forwards X to localhost: another server than the local one of that number.
    QTest::newRow("localhost") << "localhost:7"
                               << ":7" << false;
}

// One X server is one desktop, however DISPLAY spells it.
void TestSingleInstance::oneLockPerXServer()
{
#ifdef Q_OS_WIN
    QSKIP("on Windows the logon session scopes the lock, not DISPLAY");
#endif
    QFETCH(QString, first);
    QFETCH(QString, later);
    QFETCH(bool, oneServer);
    const QString key = freshKey();
    qputenv("DISPLAY", first.toLocal8Bit());
    SingleInstance running(key);
    const SingleInstance::Role firstRole = running.claim();
    qputenv("DISPLAY", later.toLocal8Bit());
    SingleInstance next(key);
    const SingleInstance::Role laterRole = next.claim();
    qputenv("DISPLAY", ":7");

    QCOMPARE(firstRole, SingleInstance::Role::Primary);
    QCOMPARE(laterRole, oneServer ? SingleInstance::Role::Secondary : SingleInstance::Role::Primary);
}

TOCKWELL_TEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
