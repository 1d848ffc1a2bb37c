#include "settings.h"
#include "testmain.h"

#include <QTest>

namespace {

const char statsVariable[] = "TOCKWELL_STATS_ENDPOINT";
const char reportVariable[] = "TOCKWELL_REPORT_ENDPOINT";
const char keyVariable[] = "TOCKWELL_APP_KEY";
const QByteArray validKey = "0123456789abcdef0123456789abcdef";

void unsetAll()
{
    for (const char *variable : {statsVariable, reportVariable, keyVariable})
        qunsetenv(variable);
}

} // namespace

class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    void init() { unsetAll(); }
    void cleanupTestCase() { unsetAll(); }

    void builtInDefaultsWhenUnset();
    void goodEndpoints_data();
    void goodEndpoints();
    void goodKey();
    void badValues_data();
    void badValues();
};

void TestSettings::builtInDefaultsWhenUnset()
{
    QString error;
    const std::optional<Settings> settings = Settings::fromEnvironment(&error);
    QVERIFY2(settings, qPrintable(error));
    QCOMPARE(settings->statsEndpoint.scheme(), QStringLiteral("http"));
    QCOMPARE(settings->reportEndpoint.scheme(), QStringLiteral("http"));
    QCOMPARE(settings->applicationKey.size(), 32);
}

void TestSettings::goodEndpoints_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("expected");

    QTest::newRow("host") << QByteArray("http://example.org") << "http://example.org";
    QTest::newRow("host, trailing slash") << QByteArray("http://example.org/") << "http://example.org";
    QTest::newRow("address and port") << QByteArray("http://127.0.0.1:9000") << "http://127.0.0.1:9000";
    QTest::newRow("port, trailing slash") << QByteArray("http://127.0.0.1:9000/") << "http://127.0.0.1:9000";
    QTest::newRow("upper case scheme and host") << QByteArray("HTTP://Example.ORG:80/") << "http://example.org:80";
    QTest::newRow("IPv6") << QByteArray("http://[::1]:8787") << "http://[::1]:8787";
}

// Each endpoint is overridden on its own; the other one keeps its built-in value.
void TestSettings::goodEndpoints()
{
    QFETCH(QByteArray, value);
    QFETCH(QString, expected);
    const std::optional<Settings> defaults = Settings::fromEnvironment(nullptr);
    QVERIFY(defaults);

    qputenv(statsVariable, value);
    std::optional<Settings> settings = Settings::fromEnvironment(nullptr);
    QVERIFY(settings);
    QCOMPARE(settings->statsEndpoint.toString(), expected);
    QCOMPARE(settings->reportEndpoint, defaults->reportEndpoint);
    unsetAll();

    qputenv(reportVariable, value);
    settings = Settings::fromEnvironment(nullptr);
    QVERIFY(settings);
    QCOMPARE(settings->reportEndpoint.toString(), expected);
    QCOMPARE(settings->statsEndpoint, defaults->statsEndpoint);
    QCOMPARE(settings->applicationKey, defaults->applicationKey);
}

void TestSettings::goodKey()
{
    qputenv(keyVariable, validKey);
    const std::optional<Settings> settings = Settings::fromEnvironment(nullptr);
    QVERIFY(settings);
    QCOMPARE(settings->applicationKey, QString::fromLatin1(validKey));
}

void TestSettings::badValues_data()
{
    QTest::addColumn<QByteArray>("variable");
    QTest::addColumn<QByteArray>("value");

    const QList<QPair<const char *, QByteArray>> badEndpoints = {
        {"path", "http://127.0.0.1:8787/api"},
        {"double slash", "http://127.0.0.1:8787//"},
        {"query", "http://127.0.0.1:8787/?a=1"},
        {"empty query", "http://127.0.0.1:8787?"},
        {"fragment", "http://127.0.0.1:8787#top"},
        {"https", "https://example.org"},
        {"ftp", "ftp://example.org"},
        {"no host", "http://"},
        {"no authority", "http:example.org"},
        {"path without host", "http:///api.php"},
        {"user info", "http://user:secret@example.org"},
        {"empty user info", "http://@example.org"},
        {"port 0", "http://example.org:0"},
        {"port out of range", "http://example.org:65536"},
        {"leading space", " http://example.org"},
        {"bare host", "example.org"},
        {"set but empty", ""},
    };
    for (const char *variable : {statsVariable, reportVariable}) {
        for (const auto &[name, value] : badEndpoints)
            QTest::addRow("%s: %s", variable, name) << QByteArray(variable) << value;
    }
    QTest::newRow("key too short") << QByteArray(keyVariable) << validKey.chopped(1);
    QTest::newRow("key too long") << QByteArray(keyVariable) << validKey + "0";
    QTest::newRow("key upper case") << QByteArray(keyVariable) << validKey.toUpper();
    QTest::newRow("key not hex") << QByteArray(keyVariable) << QByteArray(validKey).replace('a', 'g');
    QTest::newRow("key with newline") << QByteArray(keyVariable) << validKey.chopped(1) + "\n";
    QTest::newRow("key set but empty") << QByteArray(keyVariable) << QByteArray();
}

void TestSettings::badValues()
{
    QFETCH(QByteArray, variable);
    QFETCH(QByteArray, value);
#ifdef Q_OS_WIN
    if (value.isEmpty())
        QSKIP("Windows has no set-but-empty variables: setting one to nothing removes it");
#endif
    const std::optional<Settings> defaults = Settings::fromEnvironment(nullptr);
    QVERIFY(defaults);

    qputenv(variable.constData(), value);
    QString error;
    QVERIFY(!Settings::fromEnvironment(&error));
    QVERIFY2(error.startsWith(QString::fromLatin1(variable + ": expected ")), qPrintable(error));
    QVERIFY(!error.contains(QLatin1Char('\n')));
    QVERIFY(!error.contains(defaults->applicationKey));
    if (variable == keyVariable && !value.isEmpty())
        QVERIFY(!error.contains(QString::fromLatin1(value.trimmed())));
}

TOCKWELL_TEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
