#pragma once

// The mains of Qt Test's QTEST_MAIN, QTEST_GUILESS_MAIN and QTEST_APPLESS_MAIN, except that a
// run that skipped a check ends with 77: Qt Test ends with 0, and CTest (SKIP_RETURN_CODE 77)
// would show a check that never ran as passed.

#include <QByteArrayList>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <vector>

namespace TestMain {

inline constexpr int skipped = 77;

// Runs `run` with a TAP log beside the usual output, to learn whether anything skipped. A
// run given its own outputs (-o) is left as it is.
inline int reportingSkips(int argc, char *argv[], int (*run)(int, char *[]))
{
    for (int i = 1; i < argc; ++i)
        if (qstrcmp(argv[i], "-o") == 0)
            return run(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid())
        return run(argc, argv);
    const QString log = dir.filePath(QStringLiteral("log.tap"));
    QByteArrayList added{"-o", "-,txt", "-o", (log + QStringLiteral(",tap")).toLocal8Bit()};
    std::vector<char *> arguments{argv[0]};
    for (QByteArray &argument : added)
        arguments.push_back(argument.data());
    arguments.insert(arguments.end(), argv + 1, argv + argc);
    arguments.push_back(nullptr);
    const int failures = run(int(arguments.size() - 1), arguments.data());
    QFile tap(log);
    if (failures != 0 || !tap.open(QIODevice::ReadOnly))
        return failures;
    while (!tap.atEnd())
        if (const QByteArray line = tap.readLine(); line.startsWith("ok ") && line.contains(" # SKIP"))
            return skipped;
    return 0;
}

} // namespace TestMain

#define TOCKWELL_TEST_MAIN_WRAPPER(TestObject, ...)                        \
    static int runTestObject(int argc, char *argv[])                       \
    {                                                                      \
        QT_PREPEND_NAMESPACE(QTest::Internal::callInitMain)<TestObject>(); \
        __VA_ARGS__                                                        \
        TestObject tc;                                                     \
        QTEST_SET_MAIN_SOURCE_PATH                                         \
        return QTest::qExec(&tc, argc, argv);                              \
    }                                                                      \
    int main(int argc, char *argv[])                                       \
    {                                                                      \
        return TestMain::reportingSkips(argc, argv, runTestObject);        \
    }

#define TOCKWELL_TEST_MAIN(TestObject) TOCKWELL_TEST_MAIN_WRAPPER(TestObject, QTEST_MAIN_SETUP())
#define TOCKWELL_TEST_GUILESS_MAIN(TestObject) \
    TOCKWELL_TEST_MAIN_WRAPPER(TestObject, QTEST_QAPP_SETUP(QCoreApplication))
#define TOCKWELL_TEST_APPLESS_MAIN(TestObject) TOCKWELL_TEST_MAIN_WRAPPER(TestObject)
