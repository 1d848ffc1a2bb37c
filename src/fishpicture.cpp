#include "fishpicture.h"

#include "worker.h"

#include <QBitmap>
#include <QImageReader>
#include <QPainter>

// Decoding is the longest step of a start; on a worker it overlaps the window's set-up.
QFuture<QImage> FishPicture::readShape(const QString &path)
{
    return onWorker([path] {
        QImageReader reader(path);
        const QImage image = reader.read();
        if (image.isNull()) {
            const QString reason =
                QStringLiteral("cannot read the fish picture %1: %2").arg(path, reader.errorString());
            throw PictureUnusable(reason.toStdString());
        }
        return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    });
}

void FishPicture::setShape(const QImage &shape)
{
    m_shape = shape;
    m_restRect = QRectF(); // renders the resting pixmap anew
}

QRectF FishPicture::fittedRect(const QRectF &box) const
{
    const QSizeF natural = m_shape.deviceIndependentSize();
    QSizeF size = natural;
    if (natural.width() > box.width() || natural.height() > box.height())
        size = natural.scaled(box.size(), Qt::KeepAspectRatio);
    QRectF rect(QPointF(), size);
    rect.moveCenter(box.center());
    return rect;
}

QRegion FishPicture::outline(const QRectF &box) const
{
    const QRect rect = fittedRect(box).toRect();
    if (m_shape.isNull() || rect.isEmpty())
        return {};
    const QImage alpha = m_shape.scaled(rect.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return QRegion(QBitmap::fromImage(alpha.createAlphaMask())).translated(rect.topLeft());
}

void FishPicture::paint(QPainter &painter, const QRectF &box, const QRectF &restBox, const QColor &colour)
{
    if (m_shape.isNull())
        return;
    const QRectF restRect = fittedRect(restBox);
    const qreal ratio = painter.device()->devicePixelRatioF();
    if (restRect != m_restRect || ratio != m_restRatio || colour != m_restColour)
        renderRest(restRect, ratio, colour);
    const QRectF rect = fittedRect(box);
    if (rect == restRect) {
        painter.drawPixmap(m_restDeviceRect.topLeft() / ratio, m_rest);
        return;
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(rect, m_rest, QRectF(m_rest.rect()));
}

// Snapped to the device pixel grid and blitted 1:1, so the still fish is never resampled.
void FishPicture::renderRest(const QRectF &rect, qreal ratio, const QColor &colour)
{
    m_restDeviceRect = QRectF(rect.topLeft() * ratio, rect.size() * ratio).toRect();
    QImage image = m_shape.scaled(m_restDeviceRect.size().expandedTo(QSize(1, 1)), Qt::IgnoreAspectRatio,
                                  Qt::SmoothTransformation);
    {
        QPainter painter(&image);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), colour);
    }
    image.setDevicePixelRatio(ratio);
    m_rest = QPixmap::fromImage(std::move(image));
    m_restRect = rect;
    m_restColour = colour;
    m_restRatio = ratio;
}
