// The yardstick: a bare Qt Widgets window with Tockwell's flags, size and place that draws
// the same picture, tinted and scaled once into the same box.
#include "picturewindow.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    if (argc < 2) {
        std::fputs("usage: baseline PICTURE.png\n", stderr);
        return 2;
    }
    const QImage shape(QString::fromLocal8Bit(argv[1]));
    if (shape.isNull() || QGuiApplication::primaryScreen()->geometry().isEmpty())
        return 2;
    PictureWindow window(shape);
    window.show();
    return application.exec();
}
