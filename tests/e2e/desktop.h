#pragma once

// The e2e fixture: runs the program on a test desktop (desktop-session.sh or
// mutter-session.sh), reads what the X server and the window manager say about its window,
// looks at the screen, hears the null sink and works the pointer and keyboard, all on one clock.

#include "inputdevice.h"
#include "soundrecorder.h"
#include "testmain.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QSize>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct _XDisplay;

namespace e2e {

using XWindow = unsigned long;

inline constexpr QRgb backdropColour = 0xff3a7bd5;

// A path the test's environment must hold (ctest gives them).
QString requiredPath(const char *variable);
// The program's environment on a test desktop: no report leaves the machine, and its runtime,
// settings, data and state folders are private to `home`.
QProcessEnvironment fishEnvironment(const QTemporaryDir &home);
// The test desktops: openbox with xcompmgr on Xvfb (desktop-session.sh), GNOME's mutter on
// Wayland with the program on its XWayland (mutter-session.sh).
// About the quickest a person reaches for something that has just appeared on screen.
inline constexpr int reactionMs = 250;

enum class DesktopKind { Openbox, Gnome };
// The one the tests run on, as its session script says (TOCKWELL_E2E_DESKTOP).
DesktopKind desktopKind();

// Per-channel closeness of two colours.
bool near(QRgb a, QRgb b, int tolerance);
int countPixels(const QImage &image, const std::function<bool(QRgb)> &match);
// The smallest rectangle holding every matching pixel (empty if none).
QRect boundingBox(const QImage &image, const std::function<bool(QRgb)> &match);
// In a picture of a window showing the black fish, the black pixel nearest the silhouette's
// centroid (a point surely on the fish); none while the fish is not shown.
std::optional<QPoint> pointOnFish(const QImage &shot);

class Desktop
{
public:
    Desktop();
    ~Desktop(); // ends every process started here

    // Milliseconds since this fixture was made; the clock of presses and sounds.
    qint64 now() const { return m_clock.elapsed(); }

    // Starts the program with both endpoints at an address where nothing listens. Each
    // Desktop has its own runtime dir, so instances of another test never interfere.
    // Variables in `extra` are set last, over these. Its output goes to the test's own unless
    // `channels` keeps some of it for the test to read.
    QProcess *startFish(const QStringList &arguments = {}, const QProcessEnvironment &extra = {},
                        QProcess::ProcessChannelMode channels = QProcess::ForwardedChannels);
    // The program's own folders for XDG_CONFIG_HOME and XDG_DATA_HOME: one pair per Desktop,
    // so what a program keeps is there for its next start within the same test.
    QString configHome() const { return m_home.filePath(QStringLiteral("xdg_config_home")); }
    QString dataHome() const { return m_home.filePath(QStringLiteral("xdg_data_home")); }
    // The XDG_RUNTIME_DIR the program gets, where its lock and socket go.
    QString runtimeDir() const { return m_home.path(); }
    // A full-screen window in backdropColour below everything; null if it never shows.
    QProcess *startBackdrop();
    // A window in backdropColour over `area`, kept on top as the fish is; null if it never
    // shows. One that takes the focus is the window a person works in.
    QProcess *startCover(const QRect &area, bool takesFocus = false);
    // A plain maximised window, opened as another program's newer window is, by
    // Qt on `platform`: "xcb" (XWayland on GNOME) or "wayland" (a native Wayland window).
    QProcess *startNewerWindow(const QString &platform);
    // Whether the window of a backdrop, cover or newer window took a press since last asked.
    bool tookPress(QProcess *other);
    // Clicks at `at` until that window takes the click, for up to 5 s: a window just mapped
    // may not be on screen yet. False if it never takes one.
    bool clickUntilTaken(QProcess *other, QPoint at);

    // The viewable client windows whose _NET_WM_PID is the process's, or of a WM_CLASS.
    QList<XWindow> windowsOf(const QProcess *process) const;
    QList<XWindow> windowsOfClass(const QByteArray &wmClass) const;
    // Polls for the process's one window, once the window manager has it; 0 when none shows in
    // time. (Wine maps a new window unmanaged first, then unmaps it and maps it for the window
    // manager: for a moment the process shows no window at all.)
    XWindow waitForWindow(const QProcess *process, int timeoutMs = 15000) const;

    QSize screenSize() const;                  // the X screen's, as RandR last set it
    QRect geometry(XWindow window) const;      // the client area, in root coordinates
    QRect frameGeometry(XWindow window) const; // the top-level window holding it (the frame)
    int depth(XWindow window) const;
    QStringList atomNames(XWindow window, const char *property) const;
    QByteArray wmClass(XWindow window) const;

    // Whether the keyboard's input goes to the window (or a window inside it).
    bool hasFocus(XWindow window) const;
    // Whether some client owns the X selection, e.g. "_NET_SYSTEM_TRAY_S0" for a tray host.
    bool hasSelectionOwner(const char *selection) const;
    // Stops the openbox desktop's compositing manager, or starts it again, and waits until the
    // screen's compositor selection has lost or found its owner; false if it never does.
    // Without it a see-through window shows its transparent pixels black. A stopped one is
    // started again at the end of the test.
    bool stopCompositor();
    bool startCompositor();
    // Asks the window manager to close the window, as Alt+F4 or a task switcher does.
    void closeWindow(XWindow window) const;
    // Resizes the X screen (at most to the size it started with), as a new monitor mode does.
    bool setScreenSize(QSize size) const;
    // Splits the X screen into monitors (RandR 1.5 monitors: Xvfb has one output), `areas` in
    // root coordinates, `primary` indexing them. The last one holds the output and cannot be
    // unplugged: left without a monitor holding it, the server adds the whole screen again.
    bool setMonitors(const QList<QRect> &areas, qsizetype primary) const;
    // Unplugs monitor `index` of the last setMonitors.
    bool unplugMonitor(qsizetype index) const;
    // Back to the screen's own single monitor.
    bool resetMonitors() const;

    // The screen's pixels, opaque. Only a compositing X server can be read back: XWayland's
    // root window has no picture, so on GNOME this gives a null image.
    QImage grab(const QRect &area) const;
    // What the window shows over the backdrop: the screen where it can be read, else the
    // window's own picture laid over the backdrop's colour by its alpha, as a compositor does.
    QImage shown(XWindow window) const;
    // Polls until the window shows a black silhouette; returns the black pixel nearest its
    // centroid in root coordinates (a point surely on the fish), or a null point. On GNOME
    // also until the pointer, moved there, reaches the window (see pointerReaches).
    QPoint waitForFish(XWindow window, int timeoutMs = 15000);
    // Saves an image beside the build's other outputs for a human to look at; GNOME's
    // named with "gnome-" before.
    static void save(const QImage &image, const QString &name);

    // Input through the desktop's own path (XTest on openbox, mutter's RemoteDesktop device
    // on GNOME); each returns the clock time it was handed over.
    qint64 movePointer(QPoint position);
    // Moves the pointer to `position` and polls until the X server has it there over the
    // window. On GNOME a window mapped in XWayland takes input only once mutter shows it, a
    // moment later; a press before that reaches whatever mutter shows there.
    bool pointerReaches(XWindow window, QPoint position, int timeoutMs = 5000);
    // Moves the pointer to `position` and waits until a press there reaches the window, as a
    // person waits to see it there before clicking: a window that comes up over another, or one
    // lifted by a click, shows there a moment later. False if it never does.
    bool readyToClick(XWindow window, QPoint position, int timeoutMs = 5000);
    qint64 press(QPoint position, int button = 1);
    qint64 release(int button = 1);
    // A click held `holdMs`, as a person's quick click is. The server itself times the release,
    // so a test held up by a busy machine never holds the button longer.
    struct Click
    {
        qint64 pressed;  // clock time before the press was sent
        qint64 released; // clock time the server had the release
    };
    Click click(QPoint position, int holdMs = 30, int button = 1);
    // Presses and releases a key, by its X keysym name ("Up", "Return", "space").
    void tapKey(const char *keysym);
    // Presses the keys in their order and releases them the other way round ("Shift_L", "F10").
    void tapKeys(const QByteArrayList &keysyms);
    // Holds a key down for `ms`, as long as the keyboard's own repeat runs, then releases it.
    void holdKey(const char *keysym, int ms);
    // Presses at `from` and moves by `offset` in `steps` equal moves 15 ms apart; no release.
    qint64 pressAndMove(QPoint from, QPoint offset, int steps = 40);
    // Drags from `from` by `offset`, then releases; true once `window` has followed the
    // pointer to within 10 px.
    bool dragWindow(XWindow window, QPoint from, QPoint offset);

    // Records a source, by default the test desktop's null sink's monitor, of the desktop's
    // sound server or another, from now on; false if no samples flow.
    bool startRecording(const QString &source = QStringLiteral("tockwell_sink.monitor"), const QString &server = {});
    // What was recorded since `fromMs` so far.
    Sound sound(qint64 fromMs);
    // The clock times at which sounds began since `fromMs`: each sample above half the peak
    // that comes at least `apartMs` after the last beginning found.
    QList<qint64> onsets(qint64 fromMs, int apartMs);

private:
    QProcess *startBackdropProcess(const QStringList &arguments, const QRect &seen);
    QProcess *startOther(const QStringList &arguments, const QString &platform);
    QImage picture(XWindow window) const;
    qint64 sync() const;
    void waitForButtonUp(int button) const;
    bool pointerOver(XWindow window, QPoint position) const;
    bool isOverrideRedirect(XWindow window) const;
    QList<XWindow> clientWindows(const std::function<bool(XWindow)> &match) const;

    QElapsedTimer m_clock;
    _XDisplay *m_display = nullptr;
    bool m_compositorStopped = false;
    std::unique_ptr<InputDevice> m_input;
    QTemporaryDir m_home;
    std::vector<std::unique_ptr<QProcess>> m_processes;
    SoundRecorder m_recorder{m_clock};
};

// What a running process holds: resident memory in kB, open descriptors (-1 / 0 when gone).
qint64 residentKb(qint64 pid);
int descriptorCount(qint64 pid);
// The processor time it has used, user and system together, in ms (-1 when gone).
qint64 cpuTimeMs(qint64 pid);

} // namespace e2e

namespace e2e {
// Whether this is the desktop the CTest entry was made for (TOCKWELL_E2E_FOR), if it names
// one: its checks assume that desktop. Says why not on stderr.
bool onItsDesktop();
} // namespace e2e

// Runs the tests only on a test desktop; elsewhere, or when a check skipped, ctest shows
// them as skipped (77).
#define TOCKWELL_E2E_MAIN(TestClass)                                                                 \
    static int runTestObject(int argc, char *argv[])                                                 \
    {                                                                                                \
        QCoreApplication app(argc, argv);                                                            \
        TestClass test;                                                                              \
        return QTest::qExec(&test, argc, argv);                                                      \
    }                                                                                                \
    int main(int argc, char *argv[])                                                                 \
    {                                                                                                \
        if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("PULSE_SERVER")) { \
            std::fputs("not on a test desktop: run under tests/e2e/desktop-session.sh\n", stderr);   \
            return TestMain::skipped;                                                                \
        }                                                                                            \
        if (!e2e::onItsDesktop())                                                                    \
            return TestMain::skipped;                                                                \
        return TestMain::reportingSkips(argc, argv, runTestObject);                                  \
    }
