#pragma once

#include "fishpicture.h"
#include "gesturerecognizer.h"
#include "programwide.h"
#include "pulse.h"

#include <QColor>
#include <QRect>
#include <QRegion>
#include <QSizeF>
#include <QWidget>

// The wooden fish: draws the picture in the mode colour and turns pointer input on it into
// a knock (click), a colour switch (right click), the end of the program (long press) or a
// window drag.
class WoodenFish : public QWidget
{
    Q_OBJECT
public:
    static inline const QString knockSound = QStringLiteral("audio/muyu.mp3");

    explicit WoodenFish(QWidget *parent = nullptr);

    bool whiteMode() const { return m_whiteMode; }
    QColor modeColour() const { return m_whiteMode ? Qt::white : Qt::black; }
    // Where the picture is drawn now; presses elsewhere do nothing.
    QRectF pictureRect() const;
    // The same at rest, which holds it at every step of the pulse, and its opaque pixels.
    QRect restPictureRect() const;
    QRegion restOutline() const;
    // The picture's shape, read at start; the fish draws nothing and ignores presses before it.
    void setShape(const QImage &shape);

    void addOverLay();

Q_SIGNALS:
    // The end of the program was asked for; the default handling leaves the event loop.
    void exitRequested(int status);
    // The first frame has been painted and has had time to reach the screen.
    void shown();
    // A click counted; `count` is the merit count with it.
    void knocked(int count);
    // The menu key or Shift+F10: the program's menu is wanted at `globalPosition`.
    void menuRequested(QPoint globalPosition);
    // The picture at rest has another place or outline (a new size, the shape read).
    void restOutlineChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QRectF fishBox(double scale) const;
    void knock();
    void describeCount();
    bool isKeyRepeat(const QKeyEvent *event) const;
    void requestMenu();
    void toggleColour();
    void startDrag(QPointF scenePosition, QPointF globalPosition, QPointF pressScenePosition);
    void followPointer(QPointF globalPosition);
    void moveWindowTo(QPoint position);

    Pulse m_pulse;
    GestureRecognizer m_gestures;
    FishPicture m_picture;
    const QSizeF m_fishSize;
    bool m_whiteMode = false;
    bool m_movingByHand = false;
    bool m_shown = false;
    QPointF m_grabOffset;
    struct KeyRelease
    {
        int key = 0;
        quint64 timestamp = 0;
    } m_lastKeyRelease;
};
