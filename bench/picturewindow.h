#pragma once
// The yardstick's window: a bare Qt Widgets window with Tockwell's flags, size and place that
// draws the same picture, tinted and scaled once into the same box.

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include <cmath>

class PictureWindow : public QWidget
{
public:
    // Placed as the program's window, on the primary screen.
    explicit PictureWindow(const QImage &shape)
    {
        const QSize display = QGuiApplication::primaryScreen()->geometry().size();
        const double side = 0.15 * display.height();
        const double box = 0.6 * side;
        QImage image = shape.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                           .scaled(QSize(int(std::lround(box)), int(std::lround(box))), Qt::KeepAspectRatio,
                                   Qt::SmoothTransformation);
        {
            QPainter painter(&image);
            painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
            painter.fillRect(image.rect(), Qt::black);
        }
        m_pixmap = QPixmap::fromImage(image);
        // The box sits at half the spare width and three quarters of the spare height.
        m_at = QPoint(int(std::lround(0.5 * (side - m_pixmap.width()))),
                      int(std::lround(0.75 * (side - box) + 0.5 * (box - m_pixmap.height()))));
        setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint);
        setAttribute(Qt::WA_TranslucentBackground);
        resize(int(std::lround(side)), int(std::lround(side)));
        move(int(std::lround(display.width() - 100 - side)), int(std::lround(display.height() - 100 - side)));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.drawPixmap(m_at, m_pixmap);
    }

private:
    QPixmap m_pixmap;
    QPoint m_at;
};
