#pragma once

#include <QColor>
#include <QFuture>
#include <QImage>
#include <QPixmap>
#include <QRectF>
#include <QRegion>
#include <QString>

#include <stdexcept>

class QPainter;

// How reading the shape fails; the text is one line naming the file and the reason.
class PictureUnusable : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The fish's shape, drawn in one colour. The picture is fitted into a box (scaled down,
// never up, aspect kept). At rest it is blitted from a pixmap rendered for exactly that
// size, colour and pixel ratio, so it stays crisp; pulse frames scale that small pixmap
// instead of the full image.
class FishPicture
{
public:
    // Reads the shape on a worker thread, ready to draw; fails with PictureUnusable.
    static QFuture<QImage> readShape(const QString &path);

    // Until it has a shape, the picture draws nothing and covers no area.
    void setShape(const QImage &shape);

    // The picture's rectangle when fitted in `box`, centred in it.
    QRectF fittedRect(const QRectF &box) const;
    // Its opaque pixels when fitted in `box`, in whole logical pixels; empty without a shape.
    QRegion outline(const QRectF &box) const;
    // Draws the picture fitted in `box`; `restBox` is where the box lies when still.
    void paint(QPainter &painter, const QRectF &box, const QRectF &restBox, const QColor &colour);

private:
    void renderRest(const QRectF &rect, qreal ratio, const QColor &colour);

    QImage m_shape;
    QPixmap m_rest;
    QRectF m_restRect;      // where the picture lies at rest, logical pixels
    QRect m_restDeviceRect; // the same, snapped to device pixels
    QColor m_restColour;
    qreal m_restRatio = 0;
};
