#include "windowshape.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <functional>

#if defined(Q_OS_LINUX) || defined(Q_OS_FREEBSD)
#include <QtGui/qguiapplication_platform.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

// Whether a compositing manager holds the window's screen, told again whenever its owner
// changes: XFixes reports the change of the screen's _NET_WM_CM_S<n> selection.
class WindowShape::CompositorWatch : public QAbstractNativeEventFilter
{
public:
    CompositorWatch(xcb_connection_t *connection, xcb_window_t window, QObject *context, std::function<void()> changed)
        : m_connection(connection)
        , m_context(context)
        , m_changed(std::move(changed))
    {
        xcb_get_geometry_reply_t *geometry = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window),
                                                                    nullptr);
        const xcb_window_t root = geometry ? geometry->root : xcb_window_t(XCB_WINDOW_NONE);
        free(geometry);
        int screen = 0;
        for (auto roots = xcb_setup_roots_iterator(xcb_get_setup(connection)); roots.rem && roots.data->root != root;
             xcb_screen_next(&roots))
            ++screen;
        const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screen);
        xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, uint16_t(name.size()), name.constData()), nullptr);
        m_selection = atom ? atom->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(atom);

        const xcb_query_extension_reply_t *xfixes = xcb_get_extension_data(connection, &xcb_xfixes_id);
        if (!xfixes || !xfixes->present || m_selection == XCB_ATOM_NONE || root == XCB_WINDOW_NONE)
            return; // asked once at the start, then never again
        m_notifyType = uint8_t(xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY);
        // The highest version this header knows: a lower one would lower what Qt asked for.
        free(xcb_xfixes_query_version_reply(connection,
                                            xcb_xfixes_query_version(connection, XCB_XFIXES_MAJOR_VERSION,
                                                                     XCB_XFIXES_MINOR_VERSION),
                                            nullptr));
        xcb_xfixes_select_selection_input(connection, root, m_selection,
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER
                                              | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY
                                              | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~CompositorWatch() override { QCoreApplication::instance()->removeNativeEventFilter(this); }

    bool isActive() const
    {
        if (m_selection == XCB_ATOM_NONE)
            return false;
        xcb_get_selection_owner_reply_t *owner =
            xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, m_selection), nullptr);
        const bool active = owner && owner->owner != XCB_WINDOW_NONE;
        free(owner);
        return active;
    }

    // The change is looked at after the event, not inside Qt's handling of it.
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        if (m_notifyType == 0 || eventType != "xcb_generic_event_t")
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        if ((event->response_type & 0x7f) == m_notifyType
            && reinterpret_cast<const xcb_xfixes_selection_notify_event_t *>(event)->selection == m_selection)
            QMetaObject::invokeMethod(m_context, m_changed, Qt::QueuedConnection);
        return false;
    }

private:
    xcb_connection_t *const m_connection;
    QObject *const m_context;
    const std::function<void()> m_changed;
    xcb_atom_t m_selection = XCB_ATOM_NONE;
    uint8_t m_notifyType = 0;
};

namespace {

// In the window's device pixels, as the X server counts.
void setInputShape(xcb_connection_t *connection, xcb_window_t window, const QRect &box)
{
    const xcb_rectangle_t rectangle{int16_t(box.x()), int16_t(box.y()), uint16_t(box.width()), uint16_t(box.height())};
    xcb_shape_rectangles(connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED, window, 0, 0, 1,
                         &rectangle);
    xcb_flush(connection);
}

} // namespace

#else

class WindowShape::CompositorWatch
{};

#endif

WindowShape::WindowShape(QWidget *window)
    : QObject(window)
    , m_window(window)
{
    window->installEventFilter(this);
}

WindowShape::~WindowShape() = default;

void WindowShape::setFish(const QRect &box, const QRegion &outline)
{
    m_box = box;
    m_outline = outline;
    apply();
}

// A window manager may read the shapes only once it manages the window, after the show: openbox
// takes the input shape only from a change after that, so it is put on again at every expose.
bool WindowShape::eventFilter(QObject *watched, QEvent *event)
{
    if ((watched == m_window && event->type() == QEvent::Show)
        || (watched == m_window->windowHandle() && event->type() == QEvent::Expose))
        apply();
    return false;
}

// The window is made with its look (see-through, frameless) before it is first shown: asking
// for its native window earlier would make it without them.
void WindowShape::apply()
{
    QWindow *handle = m_window->windowHandle();
    if (!handle || !m_window->isVisible())
        return;
#if defined(Q_OS_LINUX) || defined(Q_OS_FREEBSD)
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (xcb_connection_t *connection = x11 ? x11->connection() : nullptr) {
        const auto window = xcb_window_t(m_window->winId());
        if (!m_compositor) {
            m_compositor = std::make_unique<CompositorWatch>(connection, window, this, [this] { apply(); });
            handle->installEventFilter(this);
        }
        const qreal ratio = handle->devicePixelRatio();
        setInputShape(connection, window,
                      QRectF(QPointF(m_box.topLeft()) * ratio, QSizeF(m_box.size()) * ratio).toRect());
        // A new bounding shape exposes the window again: set only when it changes.
        if (const QRegion bounding = m_compositor->isActive() ? QRegion() : m_outline; handle->mask() != bounding)
            handle->setMask(bounding);
        return;
    }
#endif
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        handle->setMask(m_box); // the input region of a see-through window
}
