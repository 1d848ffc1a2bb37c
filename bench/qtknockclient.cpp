// The bare audio path of knockclient --ahead behind the baseline's window: a see-through Qt
// window like the program's, which knocks on a click's release with no more than that. What
// it adds to the bare client is what the toolkit and the see-through window cost a click by
// themselves, before any work of the program's.
//
//   qtknockclient PICTURE.png SOUND.mp3
#include "knockstream.h"
#include "picturewindow.h"

#include <QApplication>

#include <cstdio>
#include <string>

namespace {

class KnockingWindow : public PictureWindow
{
public:
    KnockingWindow(const QImage &shape, KnockStream *stream)
        : PictureWindow(shape)
        , m_stream(stream)
    {
    }

protected:
    void mouseReleaseEvent(QMouseEvent *) override { m_stream->knock(); }

private:
    KnockStream *m_stream;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    Sound sound;
    const QImage shape(argc == 3 ? QString::fromLocal8Bit(argv[1]) : QString());
    if (shape.isNull() || !decode(argv[2], &sound)) {
        std::fputs("usage: qtknockclient PICTURE.png SOUND.mp3\n", stderr);
        return 2;
    }
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    KnockStream stream(true);
    std::string why;
    if (!stream.open(sound, &why)) {
        std::fprintf(stderr, "qtknockclient: %s\n", why.c_str());
        return 1;
    }
    KnockingWindow window(shape, &stream);
    window.show();
    // As the program does: Wine leaves a new window inactive, and the first click would
    // activate it before it knocks.
    window.activateWindow();
    return application.exec();
}
