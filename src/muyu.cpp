#include "muyu.h"

#include "RePo.h"
#include "audioplayer.h"
#include "guarded.h"
#include "platform/windowhints.h"
#include "programwide.h"
#include "soundpreference.h"
#include "toast.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

QPointer<AudioPlayer> player;

namespace {

constexpr double fishShare = 0.6;
// The fish box's point at these fractions lies on the surface's point at the same fractions.
constexpr double alignX = 0.5;
constexpr double alignY = 0.75;
// Time for the compositor to present the first frame before costly work competes with it for
// the processor, and still well before a person can react to the fish and click.
constexpr int firstFramePresentedMs = 60;

} // namespace

WoodenFish::WoodenFish(QWidget *parent)
    : QWidget(parent)
    , m_fishSize(fishShare * windowSide, fishShare * windowSide)
{
    setMouseTracking(false);
    // The keyboard knocks too, and screen readers are told what the fish is.
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("Wooden fish"));
    describeCount();
    connect(&m_pulse, &Pulse::valueChanged, this, qOverload<>(&QWidget::update));
    connect(&m_gestures, &GestureRecognizer::tap, this, &WoodenFish::knock);
    connect(&m_gestures, &GestureRecognizer::secondaryTap, this, &WoodenFish::toggleColour);
    connect(&m_gestures, &GestureRecognizer::longPress, this, [this] { Q_EMIT exitRequested(0); });
    connect(&m_gestures, &GestureRecognizer::panStart, this, &WoodenFish::startDrag);
    connect(&m_gestures, &GestureRecognizer::panUpdate, this, &WoodenFish::followPointer);
}

QRectF WoodenFish::fishBox(double scale) const
{
    const QSizeF size = m_fishSize * scale;
    const QPointF topLeft(alignX * (width() - size.width()), alignY * (height() - size.height()));
    return QRectF(topLeft, size);
}

QRectF WoodenFish::pictureRect() const
{
    return m_picture.fittedRect(fishBox(m_pulse.scale()));
}

QRect WoodenFish::restPictureRect() const
{
    return m_picture.fittedRect(fishBox(1.0)).toAlignedRect();
}

QRegion WoodenFish::restOutline() const
{
    return m_picture.outline(fishBox(1.0));
}

void WoodenFish::setShape(const QImage &shape)
{
    m_picture.setShape(shape);
    update();
    Q_EMIT restOutlineChanged();
}

void WoodenFish::resizeEvent(QResizeEvent *)
{
    Q_EMIT restOutlineChanged();
}

void WoodenFish::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (const QColor fill = WindowHints::hitTestFill(); fill.alpha() > 0)
        painter.fillRect(pictureRect(), fill);
    m_picture.paint(painter, fishBox(m_pulse.scale()), fishBox(1.0), modeColour());
    if (!m_shown) {
        // What the first frame does not need waits until it is on screen: the sound plugin's
        // libraries, the decoder's start and the toast's font are costly; ready before the
        // first knock, so that it is as quick as the others.
        m_shown = true;
        QTimer::singleShot(firstFramePresentedMs, this, [this] {
            if (!SoundPreference::isMuted())
                AudioPlayer::prepare(knockSound);
            Toast::prepare(this);
            Q_EMIT shown();
        });
    }
}

void WoodenFish::mousePressEvent(QMouseEvent *event)
{
    if (pictureRect().contains(event->position()))
        m_gestures.press(event);
}

void WoodenFish::mouseMoveEvent(QMouseEvent *event)
{
    m_gestures.move(event);
}

void WoodenFish::mouseReleaseEvent(QMouseEvent *event)
{
    m_gestures.release(event);
    if (!m_gestures.isPanning())
        m_movingByHand = false;
}

// Space or Enter knocks as a click does; a held key knocks once, not at the key's repeat.
// Qt makes a menu request of the menu key alone, so Shift+F10 is asked for here (taken, it
// reaches no other handler that could open a second menu).
void WoodenFish::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (!isKeyRepeat(event))
            knock();
        return;
    case Qt::Key_F10:
        if (event->modifiers() == Qt::ShiftModifier)
            return requestMenu();
        break;
    default:
        break;
    }
    QWidget::keyPressEvent(event);
}

void WoodenFish::keyReleaseEvent(QKeyEvent *event)
{
    m_lastKeyRelease = {event->key(), event->timestamp()};
    QWidget::keyReleaseEvent(event);
}

// X11 sends a held key's repeat as a release and a press with one timestamp; Qt marks the
// pair as a repeat only when both have arrived by the time it looks.
bool WoodenFish::isKeyRepeat(const QKeyEvent *event) const
{
    return event->isAutoRepeat()
           || (event->key() == m_lastKeyRelease.key && event->timestamp() == m_lastKeyRelease.timestamp);
}

// A right click switches the colour; only the keyboard's menu request opens a menu.
void WoodenFish::contextMenuEvent(QContextMenuEvent *event)
{
    if (event->reason() == QContextMenuEvent::Keyboard)
        requestMenu();
}

void WoodenFish::requestMenu()
{
    Q_EMIT menuRequested(WindowHints::mapToScreen(window(), mapTo(window(), pictureRect().center().toPoint())));
}

void WoodenFish::describeCount()
{
    setAccessibleDescription(
        QStringLiteral("Merit %1. Click or press Space to knock, right-click to switch black and white, "
                       "hold to quit, drag to move.")
            .arg(meritCount));
}

void WoodenFish::knock()
{
    ++meritCount;
    update();
    if (!player)
        player = new AudioPlayer(qApp);
    player->stop();
    if (!SoundPreference::isMuted())
        player->play(knockSound);
    m_pulse.forward();
    addOverLay();
    startGuarded([this] { reportKnock(meritCount, modeColour()); });
    // Only what the sound and the sight of the knock need comes first.
    describeCount();
    Q_EMIT knocked(meritCount);
}

void WoodenFish::addOverLay()
{
    Toast::toast(this, modeColour());
}

void WoodenFish::toggleColour()
{
    m_whiteMode = !m_whiteMode;
    update();
}

void WoodenFish::startDrag(QPointF scenePosition, QPointF globalPosition, QPointF pressScenePosition)
{
    startGuarded([] { GetOnline::sendRequest(); });
    if (!WindowHints::placesWindows()) {
        // Only the compositor knows where the window is, and only it can move it.
        WindowHints::startSystemMove(window());
        return;
    }
    // Qt may hold a stale window position (seen as 0,0 on X11); the event knows the real one.
    moveWindowTo((globalPosition - scenePosition).toPoint());
    // The point pressed stays under the pointer: the window catches up with it first.
    const QPoint grabbedPlace = (globalPosition - pressScenePosition).toPoint();
    if (WindowHints::startSystemMove(window(), grabbedPlace))
        return;
    // No window manager to move it: follow the pointer ourselves.
    m_movingByHand = true;
    moveWindowTo(grabbedPlace);
    m_grabOffset = pressScenePosition;
}

void WoodenFish::followPointer(QPointF globalPosition)
{
    if (m_movingByHand)
        moveWindowTo((globalPosition - m_grabOffset).toPoint());
}

// Places the window's drawing area, whatever frame the platform adds around it.
void WoodenFish::moveWindowTo(QPoint position)
{
    QWidget *window = this->window();
    const QPoint error = position - window->geometry().topLeft();
    if (!error.isNull())
        window->move(window->pos() + error);
}
