// The baseline's window listening for later starts on a local socket, as a program that runs
// once per user must: what that listening costs an idle program by itself. On Windows Qt
// waits for a client of a local server through a thread-pool wait.
//
//   listeningbaseline PICTURE.png
#include "picturewindow.h"

#include <QApplication>
#include <QLocalServer>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    if (argc < 2) {
        std::fputs("usage: listeningbaseline PICTURE.png\n", stderr);
        return 2;
    }
    const QImage shape(QString::fromLocal8Bit(argv[1]));
    if (shape.isNull() || QGuiApplication::primaryScreen()->geometry().isEmpty())
        return 2;
    QLocalServer server;
    server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server.listen(QStringLiteral("tockwell-bench-listener-%1").arg(QCoreApplication::applicationPid()))) {
        std::fprintf(stderr, "listeningbaseline: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    PictureWindow window(shape);
    window.show();
    return application.exec();
}
