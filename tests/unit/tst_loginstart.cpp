// The autostart entry, in a configuration folder of the test's own.
#include "platform/loginstart.h"
#include "testmain.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

namespace {

#ifdef Q_OS_WIN

// The user's real Run key: whatever the user had there is put back after each test.
QSettings runKey()
{
    // QSettings can't be copied; returning it straight from the constructor builds it in the
    // caller. Each call opens the key anew.
    return QSettings(QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"),
                     QSettings::NativeFormat);
}

#else

// The entry's lines, without their line ends.
QStringList entryLines(const QString &path)
{
    // A file that can't be opened gives an empty list, so the caller's comparisons fail instead of
    // the helper.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

// Gives the first Exec line's text after the five characters of "Exec=", with quotes and escapes
// left as the file holds them, or an empty string when there is no such line.
QString execValue(const QString &path)
{
    for (const QString &line : entryLines(path))
        if (line.startsWith(QLatin1String("Exec=")))
            return line.mid(5);
    return {};
}

#endif

} // namespace

class TestLoginStart : public QObject
{
    Q_OBJECT

    std::optional<QTemporaryDir> configHome;

    // Valid only once init() has filled configHome; before that there is no folder to dereference.
    QString entryPath() const { return configHome->filePath(QStringLiteral("autostart/tockwell.desktop")); }

private slots:
#ifdef Q_OS_WIN
    void init();
    void cleanup();

    void runValueFollowsTheChoice();
#else
    void init();
    void cleanupTestCase()
    {
        qunsetenv("XDG_CONFIG_HOME");
    }

    void entryFollowsTheChoice();
    void execQuoting_data();
    void execQuoting();
    void removedByHandReadsDisabled();
    void unwritableFolderFails();
#endif

private:
#ifdef Q_OS_WIN
    // Unset means the key held no such value before the test, which is not the same as holding an
    // empty one.
    std::optional<QVariant> usersOwnValue;
#endif
};

#ifdef Q_OS_WIN

void TestLoginStart::init()
{
    QSettings key = runKey();
    // The user's value has to be read before the removal below, which makes each test start from
    // disabled.
    if (key.contains(QStringLiteral("Tockwell")))
        usersOwnValue = key.value(QStringLiteral("Tockwell"));
    key.remove(QStringLiteral("Tockwell"));
}

void TestLoginStart::cleanup()
{
    QSettings key = runKey();
    if (usersOwnValue)
        key.setValue(QStringLiteral("Tockwell"), *usersOwnValue);
    else
        key.remove(QStringLiteral("Tockwell"));
    // init() assigns this only when it finds a value, so a leftover would be written back after a
    // later test that found none.
    usersOwnValue.reset();
}

void TestLoginStart::runValueFollowsTheChoice()
{
    const LoginStart loginStart(QStringLiteral("C:/Program Files/Tockwell/bin/tockwell.exe"));
    QVERIFY(!loginStart.isEnabled());

    QVERIFY(loginStart.setEnabled(true));
    // The path goes in with forward slashes and must come out with backslashes, inside quotes
    // because of the space in "Program Files".
    QCOMPARE(runKey().value(QStringLiteral("Tockwell")).toString(),
             QStringLiteral(R"("C:\Program Files\Tockwell\bin\tockwell.exe")"));
    QVERIFY(loginStart.isEnabled());

    runKey().remove(QStringLiteral("Tockwell")); // by hand, in the registry editor
    QVERIFY(!loginStart.isEnabled());

    // Enabled again first, since the removal by hand left nothing for setEnabled(false) to remove.
    QVERIFY(loginStart.setEnabled(true));
    QVERIFY(loginStart.setEnabled(false));
    QVERIFY(!runKey().contains(QStringLiteral("Tockwell")));
    QVERIFY(!loginStart.isEnabled());
}

#else

// QStandardPaths reads the variable at every call, so each test gets a fresh folder.
void TestLoginStart::init()
{
    // Replacing the old QTemporaryDir deletes its folder, so no entry from an earlier test is left
    // to be found.
    configHome.emplace();
    QVERIFY(configHome->isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome->path()));
    // Qt Test drops this pattern when a test function ends, so it is set anew for each one.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
}

void TestLoginStart::entryFollowsTheChoice()
{
    const LoginStart loginStart;
    QVERIFY(!loginStart.isEnabled());

    QVERIFY(loginStart.setEnabled(true));
    QVERIFY(loginStart.isEnabled());
    const QStringList lines = entryLines(entryPath());
    // value(0) gives an empty string for an empty list, so an unreadable entry fails the
    // comparison where at(0) would assert.
    QCOMPARE(lines.value(0), QStringLiteral("[Desktop Entry]"));
    QVERIFY(lines.contains(QStringLiteral("Type=Application")));
    QVERIFY(lines.contains(QStringLiteral("Name=Tockwell")));
    // A LoginStart made without a path must enter the running program's own.
    QCOMPARE(execValue(entryPath()), QCoreApplication::applicationFilePath());

    QVERIFY(loginStart.setEnabled(false));
    QVERIFY(!QFile::exists(entryPath()));
    QVERIFY(!loginStart.isEnabled());
    QVERIFY(loginStart.setEnabled(false)); // nothing left to remove is no failure
}

// The Exec value as the file must hold it: quoted when a character is reserved, with the
// quoting's backslashes doubled once more by the value's own escapes.
void TestLoginStart::execQuoting_data()
{
    QTest::addColumn<QString>("programPath");
    QTest::addColumn<QString>("exec");

    QTest::newRow("plain") << "/opt/tockwell/bin/tockwell"
                           << "/opt/tockwell/bin/tockwell";
    QTest::newRow("space") << "/home/a user/bin/tockwell"
                           << R"("/home/a user/bin/tockwell")";
    // A single quote is reserved, so the path gets quoted, but inside double quotes it needs no
    // backslash.
    QTest::newRow("single quote") << "/home/o'neil/tockwell"
                                  << R"("/home/o'neil/tockwell")";
    // Quoting turns " into \" and the value's escapes then turn that into \\".
    QTest::newRow("double quote") << R"(/tmp/say "hi"/tockwell)"
                                  << R"("/tmp/say \\"hi\\"/tockwell")";
    QTest::newRow("dollar") << "/tmp/$HOME/tockwell"
                            << R"("/tmp/\\$HOME/tockwell")";
    QTest::newRow("backquote") << "/tmp/`id`/tockwell"
                               << R"("/tmp/\\`id\\`/tockwell")";
    // One backslash becomes two by the quoting and four by the value's escapes.
    QTest::newRow("backslash") << R"(/tmp/back\slash/tockwell)"
                               << R"("/tmp/back\\\\slash/tockwell")";
    // A lone % would start a field code in Exec, so it is doubled. That alone calls for no quotes;
    // in the next row it is the space that brings them.
    QTest::newRow("percent") << "/tmp/100%/tockwell"
                             << "/tmp/100%%/tockwell";
    QTest::newRow("space and percent") << "/tmp/100 %/tockwell"
                                       << R"("/tmp/100 %%/tockwell")";
    QTest::newRow("non-ASCII") << "/home/功德/tockwell"
                               << "/home/功德/tockwell";
}

void TestLoginStart::execQuoting()
{
    QFETCH(QString, programPath);
    QFETCH(QString, exec);
    QVERIFY(LoginStart(programPath).setEnabled(true));
    // Compared before the validator is looked for, so the exact text is checked even where the
    // rest is skipped.
    QCOMPARE(execValue(entryPath()), exec);

    const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    if (validator.isEmpty())
        QSKIP("desktop-file-validate is not installed (desktop-file-utils): the entry's form is unchecked");
    QProcess validation;
    // Both output channels are read as one, so a complaint counts whichever it is written to.
    validation.setProcessChannelMode(QProcess::MergedChannels);
    validation.start(validator, {entryPath()});
    QVERIFY(validation.waitForFinished(10000));
    const QByteArray complaints = validation.readAll();
    // Silence is required besides exit code 0, so a mere warning about the entry fails the row as
    // well.
    QVERIFY2(validation.exitCode() == 0 && complaints.isEmpty(), complaints.constData());
}

void TestLoginStart::removedByHandReadsDisabled()
{
    const LoginStart loginStart;
    QVERIFY(loginStart.setEnabled(true));
    // The removal succeeds only if the entry was written at this path. After it, the same object
    // must answer from the disk, not from what it last set.
    QVERIFY(QFile::remove(entryPath()));
    QVERIFY(!loginStart.isEnabled());
}

// A plain file where the autostart folder should be: no folder can be made there, whoever runs this.
void TestLoginStart::unwritableFolderFails()
{
    QFile blocker(configHome->filePath(QStringLiteral("autostart")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    // This takes precedence over init()'s ban on warnings, and it also demands the message: the
    // test fails if setEnabled() stays silent. It covers one message, so isEnabled() below must
    // not warn.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^tockwell: cannot write the autostart entry ")));
    QVERIFY(!LoginStart().setEnabled(true));
    QVERIFY(!LoginStart().isEnabled());
}

#endif

TOCKWELL_TEST_GUILESS_MAIN(TestLoginStart)
#include "tst_loginstart.moc"
