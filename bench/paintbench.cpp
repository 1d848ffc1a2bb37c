// Cost of one paint of the fish in a 4K-size window (side 324 px), as WoodenFish::paintEvent
// does it: a painter on the backing image, the picture fitted in the fish box.
#include "fishpicture.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

constexpr double side = 324.0;

QRectF fishBox(double scale)
{
    const double box = 0.6 * side * scale;
    return {0.5 * (side - box), 0.75 * (side - box), box, box};
}

template<typename Paint>
std::vector<double> timeIt(QImage &target, int runs, Paint paint)
{
    std::vector<double> us;
    for (int i = 0; i < runs; ++i) {
        target.fill(Qt::transparent); // as the backing store clears a translucent window
        const auto start = std::chrono::steady_clock::now();
        {
            QPainter painter(&target);
            paint(painter);
        }
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    return us;
}

void report(const char *name, std::vector<double> us)
{
    std::sort(us.begin(), us.end());
    std::printf("%s_median_us=%.1f %s_max_us=%.1f\n", name, us[us.size() / 2], name, us.back());
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication application(argc, argv);
    if (argc < 2) {
        std::fputs("usage: paintbench PICTURE.png [RUNS]\n", stderr);
        return 2;
    }
    FishPicture picture;
    try {
        picture.setShape(FishPicture::readShape(QString::fromLocal8Bit(argv[1])).result());
    } catch (const PictureUnusable &unusable) {
        std::fprintf(stderr, "paintbench: %s\n", unusable.what());
        return 2;
    }
    const int runs = argc > 2 ? std::atoi(argv[2]) : 1000;
    QImage target(static_cast<int>(side), static_cast<int>(side), QImage::Format_ARGB32_Premultiplied);
    // The first paint also renders the resting picture for this size and colour.
    report("first", timeIt(target, 1, [&](QPainter &p) { picture.paint(p, fishBox(1.0), fishBox(1.0), Qt::black); }));
    report("rest", timeIt(target, runs, [&](QPainter &p) { picture.paint(p, fishBox(1.0), fishBox(1.0), Qt::black); }));
    report("pulse",
           timeIt(target, runs, [&](QPainter &p) { picture.paint(p, fishBox(0.95), fishBox(1.0), Qt::black); }));
    // The yardstick: one blit of a pixmap scaled beforehand, as the baseline program paints.
    const QRectF rect = picture.fittedRect(fishBox(1.0));
    QImage scaled = QImage(argv[1])
                        .convertToFormat(QImage::Format_ARGB32_Premultiplied)
                        .scaled(rect.size().toSize(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QPixmap pixmap = QPixmap::fromImage(scaled);
    report("blit", timeIt(target, runs, [&](QPainter &p) { p.drawPixmap(rect.topLeft(), pixmap); }));
    return 0;
}
