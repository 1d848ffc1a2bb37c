// The bare audio path of knockclient --ahead behind the baseline's window: a see-through Qt
// window like the program's, which knocks on a click's release with no more than that. What
// it adds to the bare client is what the toolkit and the see-through window cost a click by
// themselves, before any work of the program's. With --animate each knock also redraws the
// window on Qt's animation clock for a second, as long as the program's rising text lives,
// with nothing drawn differently: what the frames of a see-through window cost a click.
//
//   qtknockclient PICTURE.png SOUND.mp3 [--animate]
#include "knockstream.h"
#include "picturewindow.h"

#include <QApplication>
#include <QVariantAnimation>

#include <cstdio>
#include <string>

namespace {

class KnockingWindow : public PictureWindow
{
public:
    KnockingWindow(const QImage &shape, KnockStream *stream, bool animate)
        : PictureWindow(shape)
        , m_stream(stream)
        , m_animate(animate)
    {
        m_frames.setDuration(1000);
        m_frames.setStartValue(0.0);
        m_frames.setEndValue(1.0);
        connect(&m_frames, &QVariantAnimation::valueChanged, this, [this] { update(); });
    }

protected:
    void mouseReleaseEvent(QMouseEvent *) override
    {
        m_stream->knock();
        if (m_animate) {
            m_frames.stop();
            m_frames.start();
        }
    }

private:
    KnockStream *m_stream;
    bool m_animate;
    QVariantAnimation m_frames;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    Sound sound;
    const bool animate = argc == 4 && std::string(argv[3]) == "--animate";
    const QImage shape(argc == 3 || animate ? QString::fromLocal8Bit(argv[1]) : QString());
    if (shape.isNull() || !decode(argv[2], &sound)) {
        std::fputs("usage: qtknockclient PICTURE.png SOUND.mp3 [--animate]\n", stderr);
        return 2;
    }
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    KnockStream stream(true);
    std::string why;
    if (!stream.open(sound, &why)) {
        std::fprintf(stderr, "qtknockclient: %s\n", why.c_str());
        return 1;
    }
    KnockingWindow window(shape, &stream, animate);
    window.show();
    // As the program does: Wine leaves a new window inactive, and the first click would
    // activate it before it knocks.
    window.activateWindow();
    return application.exec();
}
