#include "desktop.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QRegularExpression>

// Xlib last: its macros (None, Bool, Status...) clash with Qt's headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>

#include <unistd.h>

namespace e2e {

namespace {

// Windows may vanish while they are looked at (a program quitting); that is no test error.
int ignoreXErrors(Display *, XErrorEvent *)
{
    return 0;
}

bool xrandr(const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral("xrandr"), arguments);
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

QByteArray xrandrSays(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("xrandr"), arguments);
    process.waitForFinished(10000);
    return process.readAllStandardOutput();
}

QString monitorName(qsizetype index)
{
    return QStringLiteral("tockwell%1").arg(index);
}

// As `xrandr --listmonitors` lists them: the screen's own monitor is "+screen".
QStringList monitorNames()
{
    QStringList names;
    // " 0: *tockwell1 800/212x600/159+960+0  screen", "+" before an automatic one's name
    static const QRegularExpression line(QStringLiteral("^\\s*\\d+: (\\+?)\\*?(\\S+) "));
    for (const QByteArray &listed : xrandrSays({QStringLiteral("--listmonitors")}).split('\n')) {
        const QRegularExpressionMatch match = line.match(QString::fromLatin1(listed));
        if (match.hasMatch())
            names.append(match.captured(1) + match.captured(2));
    }
    return names;
}

} // namespace

QString requiredPath(const char *variable)
{
    const QString path = qEnvironmentVariable(variable);
    if (path.isEmpty())
        qFatal("%s is not set: run the e2e tests through ctest", variable);
    return path;
}

QProcessEnvironment fishEnvironment(const QTemporaryDir &home)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.insert(QStringLiteral("TOCKWELL_STATS_ENDPOINT"), QStringLiteral("http://127.0.0.1:1"));
    environment.insert(QStringLiteral("TOCKWELL_REPORT_ENDPOINT"), QStringLiteral("http://127.0.0.1:1"));
    // QTemporaryDir is mode 0700, as a runtime dir must be.
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
    // The session's cache stays shared, as on a real desktop.
    for (const char *variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) {
        const QString path = home.filePath(QString::fromLatin1(variable).toLower());
        QDir().mkpath(path);
        environment.insert(QString::fromLatin1(variable), path);
    }
    return environment;
}

DesktopKind desktopKind()
{
    return qEnvironmentVariable("TOCKWELL_E2E_DESKTOP") == QLatin1String("gnome") ? DesktopKind::Gnome
                                                                                  : DesktopKind::Openbox;
}

bool onItsDesktop()
{
    const QString madeFor = qEnvironmentVariable("TOCKWELL_E2E_FOR");
    const QString running = qEnvironmentVariable("TOCKWELL_E2E_DESKTOP", QStringLiteral("openbox"));
    if (madeFor.isEmpty() || madeFor == running)
        return true;
    std::fprintf(stderr, "made for the %s test desktop, not for %s: run it under that desktop's session script\n",
                 qPrintable(madeFor), qPrintable(running));
    return false;
}

bool near(QRgb a, QRgb b, int tolerance)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance
           && std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

int countPixels(const QImage &image, const std::function<bool(QRgb)> &match)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += match(image.pixel(x, y)) ? 1 : 0;
    return count;
}

QRect boundingBox(const QImage &image, const std::function<bool(QRgb)> &match)
{
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (match(image.pixel(x, y)))
                box |= QRect(x, y, 1, 1);
    return box;
}

std::optional<QPoint> pointOnFish(const QImage &shot)
{
    const auto black = [](QRgb pixel) { return near(pixel, qRgb(0, 0, 0), 8); };
    if (shot.isNull() || countPixels(shot, black) <= shot.width() * shot.height() / 20)
        return std::nullopt;
    QPointF sum;
    int count = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if (black(shot.pixel(x, y))) {
                sum += QPointF(x, y);
                ++count;
            }
    const QPointF centroid = sum / count;
    QPoint best;
    double bestDistance = 1e9;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if (black(shot.pixel(x, y)) && std::hypot(x - centroid.x(), y - centroid.y()) < bestDistance) {
                bestDistance = std::hypot(x - centroid.x(), y - centroid.y());
                best = QPoint(x, y);
            }
    return best;
}

Desktop::Desktop()
{
    m_clock.start();
    XSetErrorHandler(ignoreXErrors);
    m_display = XOpenDisplay(nullptr);
    if (!m_display)
        qFatal("cannot open the X display %s", qPrintable(qEnvironmentVariable("DISPLAY")));
    if (desktopKind() == DesktopKind::Openbox) {
        m_input = makeXTestInput(m_display);
        return;
    }
    if (!xwaylandHasInput(m_display))
        qFatal("XWayland has no pointer or keyboard: run through ctest, whose gnome_input fixture holds them");
    m_input = makeRemoteDesktopInput();
}

Desktop::~Desktop()
{
    m_input.reset(); // lets go of what a failed test left held
    for (const auto &process : m_processes) {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
    if (m_compositorStopped && !startCompositor())
        qWarning("the compositor did not start again: later tests see no see-through windows");
    XCloseDisplay(m_display);
}

QProcess *Desktop::startFish(const QStringList &arguments, const QProcessEnvironment &extra,
                             QProcess::ProcessChannelMode channels)
{
    QProcessEnvironment environment = fishEnvironment(m_home);
    environment.insert(extra);

    auto &process = m_processes.emplace_back(std::make_unique<QProcess>());
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(channels);
    process->start(requiredPath("TOCKWELL_BINARY"), arguments);
    process->waitForStarted(10000);
    return process.get();
}

QProcess *Desktop::startBackdrop()
{
    return startBackdropProcess({}, QRect(0, 0, 8, 8));
}

QProcess *Desktop::startCover(const QRect &area, bool takesFocus)
{
    QStringList arguments{QString::number(area.x()), QString::number(area.y()), QString::number(area.width()),
                          QString::number(area.height())};
    if (takesFocus)
        arguments << QStringLiteral("focus");
    return startBackdropProcess(arguments, area);
}

QProcess *Desktop::startNewerWindow(const QString &platform)
{
    return startOther({QStringLiteral("newer")}, platform);
}

// The program's standard output says where it took presses; its errors go to the test's.
QProcess *Desktop::startOther(const QStringList &arguments, const QString &platform)
{
    auto &process = m_processes.emplace_back(std::make_unique<QProcess>());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(requiredPath("TOCKWELL_BACKDROP"), arguments);
    return process->waitForStarted(10000) ? process.get() : nullptr;
}

// Shown once the compositor has painted it: every pixel of `seen` in its colour. On GNOME,
// where the screen cannot be read, once the window has drawn itself.
QProcess *Desktop::startBackdropProcess(const QStringList &arguments, const QRect &seen)
{
    QProcess *process = startOther(arguments, QStringLiteral("xcb"));
    const XWindow window = process ? waitForWindow(process) : 0;
    if (!window)
        return nullptr;
    const auto other = [](QRgb pixel) { return !near(pixel, backdropColour, 0); };
    const auto painted = [&] {
        return countPixels(desktopKind() == DesktopKind::Openbox ? grab(seen) : picture(window), other) == 0;
    };
    return QTest::qWaitFor(painted, 10000) ? process : nullptr;
}

bool Desktop::tookPress(QProcess *other)
{
    QTest::qWait(0); // takes what has arrived
    return other->readAllStandardOutput().contains("press");
}

bool Desktop::clickUntilTaken(QProcess *other, QPoint at)
{
    (void)tookPress(other);
    return QTest::qWaitFor(
        [&] {
            click(at);
            return QTest::qWaitFor([&] { return tookPress(other); }, 200);
        },
        5000);
}

QList<XWindow> Desktop::clientWindows(const std::function<bool(XWindow)> &match) const
{
    QList<XWindow> found;
    const std::function<void(Window)> visit = [&](Window parent) {
        Window root = 0, grandParent = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(m_display, parent, &root, &grandParent, &children, &count))
            return;
        for (unsigned int i = 0; i < count; ++i) {
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(m_display, children[i], &attributes) || attributes.map_state != IsViewable)
                continue;
            if (match(children[i]))
                found.append(children[i]);
            else
                visit(children[i]); // a frame of the window manager holds its client
        }
        XFree(children);
    };
    visit(DefaultRootWindow(m_display));
    return found;
}

QList<XWindow> Desktop::windowsOf(const QProcess *process) const
{
    const Atom pidAtom = XInternAtom(m_display, "_NET_WM_PID", False);
    const qint64 pid = process->processId();
    return clientWindows([&](XWindow window) {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char *data = nullptr;
        const bool read = XGetWindowProperty(m_display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format,
                                             &items, &after, &data)
                              == Success
                          && data && items == 1 && format == 32;
        const bool ours = read && qint64(*reinterpret_cast<unsigned long *>(data)) == pid;
        if (data)
            XFree(data);
        return ours;
    });
}

QList<XWindow> Desktop::windowsOfClass(const QByteArray &wmClass) const
{
    return clientWindows([&](XWindow window) { return this->wmClass(window) == wmClass; });
}

XWindow Desktop::waitForWindow(const QProcess *process, int timeoutMs) const
{
    XWindow window = 0;
    (void)QTest::qWaitFor(
        [&] {
            const QList<XWindow> windows = windowsOf(process);
            window = windows.size() == 1 && !isOverrideRedirect(windows.first()) ? windows.first() : 0;
            return window != 0 || process->state() == QProcess::NotRunning;
        },
        timeoutMs);
    return window;
}

bool Desktop::isOverrideRedirect(XWindow window) const
{
    XWindowAttributes attributes;
    return XGetWindowAttributes(m_display, window, &attributes) && attributes.override_redirect;
}

QSize Desktop::screenSize() const
{
    XWindowAttributes attributes;
    return XGetWindowAttributes(m_display, DefaultRootWindow(m_display), &attributes)
               ? QSize(attributes.width, attributes.height)
               : QSize();
}

QRect Desktop::geometry(XWindow window) const
{
    XWindowAttributes attributes;
    Window child = 0;
    int x = 0, y = 0;
    if (!XGetWindowAttributes(m_display, window, &attributes)
        || !XTranslateCoordinates(m_display, window, DefaultRootWindow(m_display), 0, 0, &x, &y, &child))
        return {};
    return QRect(x, y, attributes.width, attributes.height);
}

QRect Desktop::frameGeometry(XWindow window) const
{
    const Window rootWindow = DefaultRootWindow(m_display);
    for (Window current = window;;) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(m_display, current, &root, &parent, &children, &count))
            return {};
        if (children)
            XFree(children);
        if (parent == rootWindow) {
            XWindowAttributes attributes;
            XGetWindowAttributes(m_display, current, &attributes);
            const int border = attributes.border_width;
            return QRect(attributes.x, attributes.y, attributes.width + 2 * border, attributes.height + 2 * border);
        }
        current = parent;
    }
}

int Desktop::depth(XWindow window) const
{
    XWindowAttributes attributes;
    return XGetWindowAttributes(m_display, window, &attributes) ? attributes.depth : 0;
}

QStringList Desktop::atomNames(XWindow window, const char *property) const
{
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char *data = nullptr;
    QStringList names;
    if (XGetWindowProperty(m_display, window, XInternAtom(m_display, property, False), 0, 64, False, XA_ATOM, &type,
                           &format, &items, &after, &data)
            == Success
        && data && format == 32) {
        const auto *atoms = reinterpret_cast<const Atom *>(data);
        for (unsigned long i = 0; i < items; ++i) {
            char *name = XGetAtomName(m_display, atoms[i]);
            names.append(QString::fromLatin1(name));
            XFree(name);
        }
    }
    if (data)
        XFree(data);
    return names;
}

QByteArray Desktop::wmClass(XWindow window) const
{
    XClassHint hint{nullptr, nullptr};
    if (!XGetClassHint(m_display, window, &hint))
        return {};
    const QByteArray name = QByteArray(hint.res_name) + '.' + QByteArray(hint.res_class);
    XFree(hint.res_name);
    XFree(hint.res_class);
    return name;
}

bool Desktop::hasFocus(XWindow window) const
{
    Window focus = 0;
    int revertTo = 0;
    XGetInputFocus(m_display, &focus, &revertTo);
    const Window rootWindow = DefaultRootWindow(m_display);
    while (focus != window && focus > PointerRoot && focus != rootWindow) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(m_display, focus, &root, &parent, &children, &count))
            return false;
        if (children)
            XFree(children);
        focus = parent;
    }
    return focus == window;
}

bool Desktop::hasSelectionOwner(const char *selection) const
{
    return XGetSelectionOwner(m_display, XInternAtom(m_display, selection, False)) != 0;
}

// desktop-session.sh keeps the compositor's process id in a file, where a restart writes the
// new one for the session's end to stop.
bool Desktop::stopCompositor()
{
    QFile pidFile(requiredPath("TOCKWELL_E2E_COMPOSITOR_PIDFILE"));
    const pid_t pid = pidFile.open(QIODevice::ReadOnly) ? pid_t(pidFile.readAll().trimmed().toLongLong()) : 0;
    if (pid <= 0 || ::kill(pid, SIGTERM) != 0)
        return false;
    m_compositorStopped = true;
    return QTest::qWaitFor([&] { return !hasSelectionOwner("_NET_WM_CM_S0"); }, 5000);
}

bool Desktop::startCompositor()
{
    qint64 pid = 0;
    QProcess compositor;
    compositor.setProgram(QStringLiteral("xcompmgr"));
    compositor.setArguments({QStringLiteral("-n")});
    // Holding none of the test's output open: ctest waits for its end of every output.
    compositor.setStandardOutputFile(QProcess::nullDevice());
    compositor.setStandardErrorFile(QProcess::nullDevice());
    if (!compositor.startDetached(&pid))
        return false;
    QFile pidFile(requiredPath("TOCKWELL_E2E_COMPOSITOR_PIDFILE"));
    if (!pidFile.open(QIODevice::WriteOnly) || pidFile.write(QByteArray::number(pid)) <= 0)
        return false;
    m_compositorStopped = false;
    return QTest::qWaitFor([&] { return hasSelectionOwner("_NET_WM_CM_S0"); }, 5000);
}

void Desktop::tapKey(const char *keysym)
{
    tapKeys({keysym});
}

void Desktop::tapKeys(const QByteArrayList &keysyms)
{
    for (const QByteArray &keysym : keysyms)
        m_input->setKey(keysym.constData(), true);
    for (auto keysym = keysyms.crbegin(); keysym != keysyms.crend(); ++keysym)
        m_input->setKey(keysym->constData(), false);
    sync();
}

void Desktop::holdKey(const char *keysym, int ms)
{
    m_input->setKey(keysym, true);
    sync();
    QTest::qWait(ms);
    m_input->setKey(keysym, false);
    sync();
}

void Desktop::closeWindow(XWindow window) const
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(m_display, "_NET_CLOSE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = 2; // from a pager or task switcher: the user's own request
    XSendEvent(m_display, DefaultRootWindow(m_display), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &event);
    sync();
}

bool Desktop::setScreenSize(QSize size) const
{
    const QString mode = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
    // The output keeps the size of its mode, so each size needs a mode of its own.
    if (!xrandrSays({}).contains("   " + mode.toLatin1() + ' ')) {
        const QString w = QString::number(size.width()), h = QString::number(size.height());
        xrandr({QStringLiteral("--newmode"), mode, QStringLiteral("0"), w, w, w, w, h, h, h, h});
        if (!xrandr({QStringLiteral("--addmode"), QStringLiteral("screen"), mode}))
            return false;
    }
    if (!xrandr({QStringLiteral("--output"), QStringLiteral("screen"), QStringLiteral("--mode"), mode,
                 QStringLiteral("--fb"), mode}))
        return false;
    return xrandrSays({}).contains(QStringLiteral("current %1 x %2,").arg(size.width()).arg(size.height()).toLatin1());
}

bool Desktop::setMonitors(const QList<QRect> &areas, qsizetype primary) const
{
    if (!resetMonitors())
        return false;
    // RandR wants the size in millimetres too: 96 dpi, as Xvfb's own.
    const auto mm = [](int pixels) { return QString::number(qRound(pixels * 25.4 / 96)); };
    // Those without the output first: until the last one takes it, the screen's own monitor
    // stays, so programs never see no screen at all.
    for (qsizetype i = 0; i < areas.size(); ++i) {
        const QRect &area = areas[i];
        const QString geometry = QStringLiteral("%1/%2x%3/%4+%5+%6")
                                     .arg(area.width())
                                     .arg(mm(area.width()))
                                     .arg(area.height())
                                     .arg(mm(area.height()))
                                     .arg(area.x())
                                     .arg(area.y());
        const QString name = (i == primary ? QStringLiteral("*") : QString()) + monitorName(i);
        const QString output = i == areas.size() - 1 ? QStringLiteral("screen") : QStringLiteral("none");
        if (!xrandr({QStringLiteral("--setmonitor"), name, geometry, output}))
            return false;
    }
    return monitorNames().size() == areas.size();
}

bool Desktop::unplugMonitor(qsizetype index) const
{
    const QString name = monitorName(index);
    return xrandr({QStringLiteral("--delmonitor"), name}) && !monitorNames().contains(name);
}

bool Desktop::resetMonitors() const
{
    for (const QString &name : monitorNames())
        if (!name.startsWith(u'+') && !xrandr({QStringLiteral("--delmonitor"), name}))
            return false;
    return monitorNames() == QStringList{QStringLiteral("+screen")};
}

QImage Desktop::grab(const QRect &area) const
{
    const Window root = DefaultRootWindow(m_display);
    XImage *shot = XGetImage(m_display, root, area.x(), area.y(), unsigned(area.width()), unsigned(area.height()),
                             AllPlanes, ZPixmap);
    if (!shot)
        return {};
    // The test desktop is 24 bits deep: pixels are 0xRRGGBB.
    QImage image(area.size(), QImage::Format_RGB32);
    for (int y = 0; y < area.height(); ++y)
        for (int x = 0; x < area.width(); ++x)
            image.setPixel(x, y, 0xff000000u | (XGetPixel(shot, x, y) & 0xffffffu));
    XDestroyImage(shot);
    return image;
}

// A window of depth 32 holds premultiplied ARGB; others are opaque.
QImage Desktop::picture(XWindow window) const
{
    const QRect area = geometry(window);
    if (area.isEmpty())
        return {};
    XImage *shot = XGetImage(m_display, window, 0, 0, unsigned(area.width()), unsigned(area.height()), AllPlanes,
                             ZPixmap);
    if (!shot)
        return {};
    const quint32 opaque = depth(window) == 32 ? 0 : 0xff000000u;
    QImage image(area.size(), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < area.height(); ++y)
        for (int x = 0; x < area.width(); ++x)
            image.setPixel(x, y, opaque | quint32(XGetPixel(shot, x, y)));
    XDestroyImage(shot);
    return image;
}

QImage Desktop::shown(XWindow window) const
{
    if (desktopKind() == DesktopKind::Openbox)
        return grab(geometry(window));
    const QImage own = picture(window);
    QImage over(own.size(), QImage::Format_RGB32);
    // QImage::pixel() gives the colour without its alpha premultiplied.
    const auto blend = [](int source, int alpha, int below) { return (source * alpha + below * (255 - alpha)) / 255; };
    for (int y = 0; y < own.height(); ++y)
        for (int x = 0; x < own.width(); ++x) {
            const QRgb pixel = own.pixel(x, y);
            const int alpha = qAlpha(pixel);
            over.setPixel(x, y,
                          qRgb(blend(qRed(pixel), alpha, qRed(backdropColour)),
                               blend(qGreen(pixel), alpha, qGreen(backdropColour)),
                               blend(qBlue(pixel), alpha, qBlue(backdropColour))));
        }
    return over;
}

void Desktop::save(const QImage &image, const QString &name)
{
    const QString directory = qEnvironmentVariable("TOCKWELL_E2E_OUTPUT", QDir::currentPath());
    const QString path = QDir(directory).filePath(desktopKind() == DesktopKind::Gnome ? QStringLiteral("gnome-") + name
                                                                                      : name);
    if (image.save(path))
        qInfo("screenshot: %s", qPrintable(path));
}

QPoint Desktop::waitForFish(XWindow window, int timeoutMs)
{
    QRect area;
    std::optional<QPoint> onFish;
    const bool drawn = QTest::qWaitFor(
        [&] {
            area = geometry(window);
            onFish = area.isEmpty() ? std::nullopt : pointOnFish(shown(window));
            return onFish.has_value();
        },
        timeoutMs);
    if (!drawn)
        return {};
    const QPoint found = area.topLeft() + *onFish;
    if (desktopKind() == DesktopKind::Openbox)
        return found;
    return readyToClick(window, found, timeoutMs) ? found : QPoint();
}

bool Desktop::readyToClick(XWindow window, QPoint position, int timeoutMs)
{
    if (!pointerReaches(window, position, timeoutMs))
        return false;
    // mutter gives a window of XWayland's the pointer's presses a moment after XWayland has it
    // there, with nothing that tells the tests when: on a quick machine a press sent at once
    // went to the window below. No person clicks a window sooner than a reaction's time after
    // it appears.
    if (desktopKind() == DesktopKind::Gnome)
        QTest::qWait(reactionMs);
    return true;
}

qint64 Desktop::sync() const
{
    XSync(m_display, False);
    return now();
}

qint64 Desktop::movePointer(QPoint position)
{
    m_input->moveTo(position);
    return sync();
}

bool Desktop::pointerReaches(XWindow window, QPoint position, int timeoutMs)
{
    movePointer(position);
    return QTest::qWaitFor([&] { return pointerOver(window, position); }, timeoutMs);
}

// The pointer's chain of windows, from the root down, holds the window.
bool Desktop::pointerOver(XWindow window, QPoint position) const
{
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned int buttons = 0;
    if (!XQueryPointer(m_display, DefaultRootWindow(m_display), &root, &child, &rootX, &rootY, &x, &y, &buttons)
        || QPoint(rootX, rootY) != position)
        return false;
    while (child != 0 && child != window) {
        const Window parent = child;
        if (!XQueryPointer(m_display, parent, &root, &child, &rootX, &rootY, &x, &y, &buttons))
            return false;
    }
    return child == window;
}

// openbox's focus-and-raise binding holds the pointer on each press until it replays the press
// to the window, late when it is starved. A press that reaches the X server before then merges
// with the click before it: the server drops the held release and this press, and no client
// ever sees them. A user's quick clicks merge so too, past anything the program can do; the
// tests count what the program does with the clicks it gets, so the next press waits for the
// last release, for up to 5 s.
void Desktop::waitForButtonUp(int button) const
{
    if (desktopKind() != DesktopKind::Openbox)
        return;
    (void)QTest::qWaitFor(
        [&] {
            Window root = 0, child = 0;
            int rootX = 0, rootY = 0, x = 0, y = 0;
            unsigned int buttons = 0;
            XQueryPointer(m_display, DefaultRootWindow(m_display), &root, &child, &rootX, &rootY, &x, &y, &buttons);
            return !(buttons & (Button1Mask << (button - 1)));
        },
        5000);
}

qint64 Desktop::press(QPoint position, int button)
{
    waitForButtonUp(button);
    movePointer(position);
    m_input->setButton(button, true);
    return sync();
}

qint64 Desktop::release(int button)
{
    m_input->setButton(button, false);
    return sync();
}

Desktop::Click Desktop::click(QPoint position, int holdMs, int button)
{
    waitForButtonUp(button);
    movePointer(position);
    const qint64 pressed = now();
    m_input->click(button, holdMs);
    return {pressed, sync()};
}

qint64 Desktop::pressAndMove(QPoint from, QPoint offset, int steps)
{
    const qint64 pressed = press(from);
    for (int step = 1; step <= steps; ++step) {
        QTest::qWait(15);
        movePointer(from + offset * step / steps);
    }
    return pressed;
}

bool Desktop::dragWindow(XWindow window, QPoint from, QPoint offset)
{
    const QPoint target = geometry(window).topLeft() + offset;
    pressAndMove(from, offset);
    const bool moved = QTest::qWaitFor(
        [&] {
            const QPoint off = geometry(window).topLeft() - target;
            return std::abs(off.x()) <= 10 && std::abs(off.y()) <= 10;
        },
        5000);
    release();
    // mutter holds no X grab: its move is over once XWayland has the pointer again, still on
    // the point held (the release goes before any later move of the pointer).
    if (desktopKind() == DesktopKind::Gnome) {
        (void)pointerReaches(window, from + offset, 2000);
        return moved;
    }
    // The window manager lets go of the pointer once it has seen the release; a press before
    // that would go to it, not to the window under the pointer.
    (void)QTest::qWaitFor(
        [&] {
            const int grabbed = XGrabPointer(m_display, DefaultRootWindow(m_display), False, 0, GrabModeAsync,
                                             GrabModeAsync, 0, 0, CurrentTime);
            if (grabbed == GrabSuccess)
                XUngrabPointer(m_display, CurrentTime);
            sync();
            return grabbed == GrabSuccess;
        },
        2000);
    return moved;
}

bool Desktop::startRecording(const QString &source, const QString &server)
{
    return m_recorder.start(source, server);
}

Sound Desktop::sound(qint64 fromMs)
{
    return m_recorder.sound(fromMs);
}

QList<qint64> Desktop::onsets(qint64 fromMs, int apartMs)
{
    return m_recorder.onsets(fromMs, apartMs);
}

qint64 residentKb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

int descriptorCount(qint64 pid)
{
    std::error_code error;
    int count = 0;
    for (std::filesystem::directory_iterator it(QStringLiteral("/proc/%1/fd").arg(pid).toStdString(), error), end;
         !error && it != end; it.increment(error))
        ++count;
    return count;
}

qint64 cpuTimeMs(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    // The name in parentheses may hold spaces; utime and stime are the 12th and 13th fields after it.
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return (fields.value(11).toLongLong() + fields.value(12).toLongLong()) * 1000 / ::sysconf(_SC_CLK_TCK);
}

} // namespace e2e
