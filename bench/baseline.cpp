// The yardstick: a bare Qt Widgets window with Tockwell's flags, size and place that draws
// the same picture, tinted and scaled once into the same box.
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include <cmath>
#include <cstdio>

namespace {

class Picture : public QWidget
{
public:
    Picture(const QImage &shape, double side)
    {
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

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    if (argc < 2) {
        std::fputs("usage: baseline PICTURE.png\n", stderr);
        return 2;
    }
    const QImage shape(QString::fromLocal8Bit(argv[1]));
    const QSize display = QGuiApplication::primaryScreen()->geometry().size();
    if (shape.isNull() || display.isEmpty())
        return 2;
    const double side = 0.15 * display.height();
    const int whole = int(std::lround(side));
    Picture window(shape, side);
    window.setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint);
    window.setAttribute(Qt::WA_TranslucentBackground);
    window.resize(whole, whole);
    window.move(int(std::lround(display.width() - 100 - side)), int(std::lround(display.height() - 100 - side)));
    window.show();
    return application.exec();
}
