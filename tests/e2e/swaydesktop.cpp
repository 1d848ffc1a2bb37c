/*
 * Drives a sway session from a test by two routes. Window geometry, focus and screenshots come
 * from running swaymsg and grim, one process per question, while pointer input and activation
 * tokens go over a Wayland connection of its own. The constructor must bind the seat, pointer
 * manager and activation global before any input can be sent, and requests on that connection are
 * completed by send(). Input times and recorded sounds share m_clock, so a test can compare them.
 */
#include "swaydesktop.h"

#include "desktop.h"

#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"
#include "xdg-activation-v1-client-protocol.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>

#include <linux/input-event-codes.h>
#include <wayland-client.h>

#include <cstring>
#include <functional>

namespace e2e {

namespace {

// Fields that are absent read as 0, so a node without a rect gives an empty QRect.
QRect rectOf(const QJsonObject &node)
{
    const QJsonObject rect = node.value(QLatin1String("rect")).toObject();
    return QRect(rect.value(QLatin1String("x")).toInt(), rect.value(QLatin1String("y")).toInt(),
                 rect.value(QLatin1String("width")).toInt(), rect.value(QLatin1String("height")).toInt());
}

// The first node of the tree, depth first, that `match` takes.
std::optional<QJsonObject> findNode(const QJsonObject &node, const std::function<bool(const QJsonObject &)> &match)
{
    if (match(node))
        return node;
    // sway lists floating windows apart from tiled ones, so both lists must be searched; tiled
    // children come first.
    for (const char *children : {"nodes", "floating_nodes"})
        for (const QJsonValue &child : node.value(QLatin1String(children)).toArray())
            if (auto found = findNode(child.toObject(), match))
                return found;
    return std::nullopt;
}

} // namespace

// A Wayland client of sway's of the test's own: the virtual pointer and activation tokens.
struct SwayDesktop::Wayland
{
    wl_display *display = nullptr;
    wl_registry *registry = nullptr;
    wl_seat *seat = nullptr;
    zwlr_virtual_pointer_manager_v1 *pointers = nullptr;
    zwlr_virtual_pointer_v1 *pointer = nullptr;
    xdg_activation_v1 *activation = nullptr;

    // Objects go before the connection they live on: each destroy call still uses the display, so
    // disconnecting comes last. The null checks cover globals that were never bound.
    ~Wayland()
    {
        if (pointer)
            zwlr_virtual_pointer_v1_destroy(pointer);
        if (pointers)
            zwlr_virtual_pointer_manager_v1_destroy(pointers);
        if (activation)
            xdg_activation_v1_destroy(activation);
        if (seat)
            wl_seat_destroy(seat);
        if (registry)
            wl_registry_destroy(registry);
        if (display)
            wl_display_disconnect(display);
    }

    // Called during a roundtrip, once for each global sway offers. Binding version 1 limits the
    // client to the requests and events of that version. The first seat is kept if there are
    // several.
    static void announce(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t)
    {
        auto *self = static_cast<Wayland *>(data);
        const auto bind = [&](const wl_interface &wanted) { return wl_registry_bind(registry, name, &wanted, 1); };
        if (!self->seat && std::strcmp(interface, wl_seat_interface.name) == 0)
            self->seat = static_cast<wl_seat *>(bind(wl_seat_interface));
        else if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
            self->pointers = static_cast<zwlr_virtual_pointer_manager_v1 *>(
                bind(zwlr_virtual_pointer_manager_v1_interface));
        else if (std::strcmp(interface, xdg_activation_v1_interface.name) == 0)
            self->activation = static_cast<xdg_activation_v1 *>(bind(xdg_activation_v1_interface));
    }
    // Does nothing, but must exist: libwayland aborts when an event arrives for a null listener
    // entry.
    static void withdraw(void *, wl_registry *, uint32_t) {}
    static constexpr wl_registry_listener registryListener{announce, withdraw};

    // `data` is the QString that activationToken() waits to have filled.
    static void tokenDone(void *data, xdg_activation_token_v1 *, const char *token)
    {
        *static_cast<QString *>(data) = QString::fromUtf8(token);
    }
    static constexpr xdg_activation_token_v1_listener tokenListener{tokenDone};
};

SwayDesktop::SwayDesktop()
    : m_wayland(std::make_unique<Wayland>())
{
    // Started first, because send times and the recorder read this clock.
    m_clock.start();
    Wayland &wayland = *m_wayland;
    wayland.display = wl_display_connect(nullptr);
    if (!wayland.display)
        qFatal("cannot connect to sway at %s", qPrintable(qEnvironmentVariable("WAYLAND_DISPLAY")));
    wayland.registry = wl_display_get_registry(wayland.display);
    wl_registry_add_listener(wayland.registry, &Wayland::registryListener, &wayland);
    // The registry's globals are announced within this roundtrip, so the check below can rely on
    // the bound pointers.
    wl_display_roundtrip(wayland.display);
    if (!wayland.seat || !wayland.pointers || !wayland.activation)
        qFatal("sway offers no seat, virtual pointer or activation");
    // sway has no input device of its own: this one gives its seat a pointer, for the
    // programs started from now on.
    wayland.pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(wayland.pointers, wayland.seat);
    send();
}

SwayDesktop::~SwayDesktop()
{
    // kill() only sends the signal; the wait lets the process end before its QProcess is
    // destroyed.
    for (const auto &process : m_processes) {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
}

QProcess *SwayDesktop::start(const QString &program, const QStringList &arguments,
                             const QProcessEnvironment &environment)
{
    // The vector may move its elements as it grows, but the QProcess objects stay put on the heap,
    // so pointers returned earlier remain valid. A program that failed to start is returned too,
    // with a process id of 0.
    auto &process = m_processes.emplace_back(std::make_unique<QProcess>());
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->start(program, arguments);
    process->waitForStarted(10000);
    return process.get();
}

QProcess *SwayDesktop::startFish(const QProcessEnvironment &extra, const QStringList &arguments)
{
    // A Wayland session: the program finds no X display unless `extra` gives it one.
    // WAYLAND_DISPLAY is a full path, so a runtime folder of its own changes nothing there.
    QProcessEnvironment environment = fishEnvironment(m_home);
    environment.remove(QStringLiteral("DISPLAY"));
    environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    // Inserted last, so that `extra` wins over the defaults above, DISPLAY included.
    environment.insert(extra);
    return start(requiredPath("TOCKWELL_BINARY"), arguments, environment);
}

QProcess *SwayDesktop::startOtherWindow()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    return start(requiredPath("TOCKWELL_BACKDROP"), {}, environment);
}

QJsonObject SwayDesktop::tree() const
{
    QProcess swaymsg;
    swaymsg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    swaymsg.start(QStringLiteral("swaymsg"), {QStringLiteral("-r"), QStringLiteral("-t"), QStringLiteral("get_tree")});
    if (!swaymsg.waitForFinished(10000) || swaymsg.exitCode() != 0)
        qFatal("swaymsg -t get_tree failed");
    return QJsonDocument::fromJson(swaymsg.readAllStandardOutput()).object();
}

std::optional<SwayView> SwayDesktop::viewOf(const QProcess *process) const
{
    const qint64 pid = process->processId();
    const auto node = findNode(tree(), [pid](const QJsonObject &node) {
        // A process that is not running has id 0, and so does a node without a "pid" field, such
        // as the tree's root; without the first test they would match each other.
        return pid != 0 && node.value(QLatin1String("pid")).toInteger() == pid;
    });
    if (!node)
        return std::nullopt;
    SwayView view;
    view.rect = rectOf(*node);
    view.floating = node->value(QLatin1String("type")).toString() == QLatin1String("floating_con");
    view.focused = node->value(QLatin1String("focused")).toBool();
    return view;
}

std::optional<SwayView> SwayDesktop::waitForView(const QProcess *process, int timeoutMs) const
{
    // The lambda stores each result as it polls, so after a timeout `view` holds the last, empty
    // one.
    std::optional<SwayView> view;
    (void)QTest::qWaitFor([&] { return (view = viewOf(process)).has_value(); }, timeoutMs);
    return view;
}

QRect SwayDesktop::outputRect() const
{
    // sway's tree also has an internal output, "__i3", which holds the scratchpad and is no
    // screen.
    const auto output = findNode(tree(), [](const QJsonObject &node) {
        return node.value(QLatin1String("type")).toString() == QLatin1String("output")
               && !node.value(QLatin1String("name")).toString().startsWith(QLatin1String("__"));
    });
    return output ? rectOf(*output) : QRect();
}

QImage SwayDesktop::grab(const QRect &area) const
{
    QProcess grim;
    grim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // grim takes "x,y widthxheight": a rect at (10, 20) of 300 by 200 becomes "10,20 300x200".
    const QString region =
        QStringLiteral("%1,%2 %3x%4").arg(area.x()).arg(area.y()).arg(area.width()).arg(area.height());
    grim.start(QStringLiteral("grim"), {QStringLiteral("-g"), region, QStringLiteral("-")});
    // A failed grab gives a null image instead of ending the test, so a polling caller can try
    // again.
    if (!grim.waitForFinished(10000) || grim.exitCode() != 0)
        return {};
    return QImage::fromData(grim.readAllStandardOutput(), "PNG");
}

std::optional<QPoint> SwayDesktop::waitForFish(const QProcess *process, int timeoutMs) const
{
    std::optional<QPoint> onFish;
    (void)QTest::qWaitFor(
        [&] {
            const std::optional<SwayView> view = viewOf(process);
            // The point is relative to the grabbed image, whose origin is the view's corner: (30,
            // 40) in a view at (100, 50) becomes (130, 90). The view is read anew on each poll, as
            // it may appear or move meanwhile.
            if (const auto point = view ? pointOnFish(grab(view->rect)) : std::nullopt)
                onFish = view->rect.topLeft() + *point;
            return onFish.has_value();
        },
        timeoutMs);
    return onFish;
}

// The roundtrip also dispatches waiting events, which is how the globals and the token reach their
// listeners.
void SwayDesktop::send()
{
    if (wl_display_roundtrip(m_wayland->display) < 0)
        qFatal("the connection to sway broke");
}

qint64 SwayDesktop::movePointer(QPoint position)
{
    const QRect output = outputRect();
    // The protocol takes a position as a fraction of an extent, here the output's size: 640 of
    // 1280 is the middle. The position must lie on the output, since a negative offset would wrap
    // to a huge unsigned number.
    const QPoint onOutput = position - output.topLeft();
    zwlr_virtual_pointer_v1_motion_absolute(m_wayland->pointer, uint32_t(now()), uint32_t(onOutput.x()),
                                            uint32_t(onOutput.y()), uint32_t(output.width()),
                                            uint32_t(output.height()));
    zwlr_virtual_pointer_v1_frame(m_wayland->pointer);
    send();
    // Read after the roundtrip, so the time is never earlier than sway's handling of the request.
    return now();
}

qint64 SwayDesktop::press(QPoint position)
{
    // A button event carries no position and lands where the pointer is, so the move is completed
    // first. The button then stays down until release().
    movePointer(position);
    zwlr_virtual_pointer_v1_button(m_wayland->pointer, uint32_t(now()), BTN_LEFT, WL_POINTER_BUTTON_STATE_PRESSED);
    zwlr_virtual_pointer_v1_frame(m_wayland->pointer);
    send();
    return now();
}

qint64 SwayDesktop::release()
{
    zwlr_virtual_pointer_v1_button(m_wayland->pointer, uint32_t(now()), BTN_LEFT, WL_POINTER_BUTTON_STATE_RELEASED);
    zwlr_virtual_pointer_v1_frame(m_wayland->pointer);
    send();
    return now();
}

// Asks for a token without naming a seat, serial or surface. The answer is expected within the one
// roundtrip of send(); if none has come by then, the string stays empty.
QString SwayDesktop::activationToken()
{
    QString token;
    xdg_activation_token_v1 *request = xdg_activation_v1_get_activation_token(m_wayland->activation);
    xdg_activation_token_v1_add_listener(request, &Wayland::tokenListener, &token);
    xdg_activation_token_v1_commit(request);
    send();
    // Destroyed before `token` goes out of scope, as the listener holds its address.
    xdg_activation_token_v1_destroy(request);
    return token;
}

bool SwayDesktop::startRecording()
{
    // Names no server, so the recorder uses the one in PULSE_SERVER; starting again drops the
    // earlier recording.
    return m_recorder.start(QStringLiteral("tockwell_sink.monitor"));
}

} // namespace e2e
