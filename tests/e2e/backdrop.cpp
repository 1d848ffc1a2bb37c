// A full-screen window of one known colour, kept below all others: what a see-through
// window must let show. Given "x y width height", a window of that colour over that
// rectangle instead, kept on top: another program's window covering the fish.
#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>
#include <QScreen>

namespace {

class Backdrop : public QRasterWindow
{
protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter(this).fillRect(QRect(QPoint(), size()), QColor(0x3a, 0x7b, 0xd5));
    }
};

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication application(argc, argv);
    Backdrop backdrop;
    const QStringList cover = application.arguments().mid(1);
    if (cover.size() == 4) {
        backdrop.setFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                          | Qt::WindowDoesNotAcceptFocus);
        backdrop.setGeometry(cover[0].toInt(), cover[1].toInt(), cover[2].toInt(), cover[3].toInt());
    } else {
        // Not a full-screen state: the window manager would lift a full-screen window above others.
        backdrop.setFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnBottomHint
                          | Qt::WindowDoesNotAcceptFocus);
        backdrop.setGeometry(QGuiApplication::primaryScreen()->geometry());
    }
    backdrop.show();
    return application.exec();
}
