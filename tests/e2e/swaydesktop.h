#pragma once

// The e2e fixture of a sway session (sway-session.sh): runs the program as a native Wayland
// client, reads what sway says of its windows, looks at the screen (grim), works a virtual
// pointer, hears the test desktop's null sink and asks for activation tokens as a launcher
// does, all on one clock.

#include "soundrecorder.h"
#include "testmain.h"

#include <QElapsedTimer>
#include <QImage>
#include <QJsonObject>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

namespace e2e {

// What sway says of a client's window.
struct SwayView
{
    QRect rect; // in layout coordinates, the output's top left being (0, 0)
    bool floating = false;
    bool focused = false;
};

class SwayDesktop
{
public:
    SwayDesktop();
    ~SwayDesktop(); // ends every process started here

    // Milliseconds since this fixture was made; the clock of input and sounds.
    qint64 now() const { return m_clock.elapsed(); }

    // Starts the program with both endpoints at an address where nothing listens, on Qt's
    // Wayland platform unless `extra` says otherwise; its own runtime dir, as Desktop's.
    QProcess *startFish(const QProcessEnvironment &extra = {}, const QStringList &arguments = {});
    // A window of another program, tiled by sway, which takes the focus from the fish.
    QProcess *startOtherWindow();

    // The process's one window as sway has it; none while it has none.
    std::optional<SwayView> viewOf(const QProcess *process) const;
    std::optional<SwayView> waitForView(const QProcess *process, int timeoutMs = 15000) const;
    QRect outputRect() const;

    QImage grab(const QRect &area) const;
    // Polls until the view shows a black silhouette; a point surely on the fish, in layout
    // coordinates, or none.
    std::optional<QPoint> waitForFish(const QProcess *process, int timeoutMs = 15000) const;

    // The virtual pointer; each returns the clock time sway had it.
    qint64 movePointer(QPoint position);
    qint64 press(QPoint position);
    qint64 release();

    // A fresh activation token, as a launcher asks for one for the program it starts.
    QString activationToken();

    // Records the test desktop's null sink's monitor from now on; false if no samples flow.
    bool startRecording();
    Sound sound(qint64 fromMs) { return m_recorder.sound(fromMs); }

private:
    QJsonObject tree() const;
    QProcess *start(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment);
    void send(); // flushes the pointer's requests and waits until sway has handled them

    QElapsedTimer m_clock;
    QTemporaryDir m_home;
    std::vector<std::unique_ptr<QProcess>> m_processes;
    SoundRecorder m_recorder{m_clock};
    struct Wayland;
    std::unique_ptr<Wayland> m_wayland;
};

} // namespace e2e

// Runs the tests only in a sway session beside the test desktop's sound server; elsewhere
// ctest shows them as skipped (77).
#define TOCKWELL_SWAY_MAIN(TestClass)                                                                  \
    static int runTestObject(int argc, char *argv[])                                                   \
    {                                                                                                  \
        QCoreApplication app(argc, argv);                                                              \
        TestClass test;                                                                                \
        return QTest::qExec(&test, argc, argv);                                                        \
    }                                                                                                  \
    int main(int argc, char *argv[])                                                                   \
    {                                                                                                  \
        if (qEnvironmentVariableIsEmpty("SWAYSOCK") || qEnvironmentVariableIsEmpty("PULSE_SERVER")) {  \
            std::fputs("not in a sway session on a test desktop: run under tests/e2e/sway-session.sh " \
                       "inside tests/e2e/desktop-session.sh\n",                                        \
                       stderr);                                                                        \
            return TestMain::skipped;                                                                  \
        }                                                                                              \
        return TestMain::reportingSkips(argc, argv, runTestObject);                                    \
    }
