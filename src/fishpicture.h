#pragma once

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QRectF>
#include <QString>

class QPainter;

// The fish's shape, drawn in one colour. The picture is fitted into a box (scaled down,
// never up, aspect kept). At rest it is blitted from a pixmap rendered for exactly that
// size, colour and pixel ratio, so it stays crisp; pulse frames scale that small pixmap
// instead of the full image.
class FishPicture
{
public:
    // Loads the shape once for the program; false (with a one-line reason) when unusable.
    static bool load(const QString &path, QString *error);

    FishPicture();

    // The picture's rectangle when fitted in `box`, centred in it.
    QRectF fittedRect(const QRectF &box) const;
    // Draws the picture fitted in `box`; `restBox` is where the box lies when still.
    void paint(QPainter &painter, const QRectF &box, const QRectF &restBox, const QColor &colour);

private:
    void renderRest(const QRectF &rect, qreal ratio, const QColor &colour);

    QImage m_shape;
    QPixmap m_rest;
    QRectF m_restRect;     // where the picture lies at rest, logical pixels
    QRect m_restDeviceRect; // the same, snapped to device pixels
    QColor m_restColour;
    qreal m_restRatio = 0;
};
