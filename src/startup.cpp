#include "startup.h"

#include "RePo.h"
#include "assets.h"
#include "config.h"
#include "fishpicture.h"
#include "guarded.h"
#include "merittotals.h"
#include "muyu.h"
#include "myapp.h"
#include "platform/failurereport.h"
#include "platform/windowhints.h"
#include "settings.h"
#include "trayicon.h"

#include <QApplication>
#include <QLocale>
#include <QTimer>

#include <optional>

namespace {

constexpr int settledDelayMs = 500;

int refuse(const QString &reason, int status)
{
    reportFailure(reason);
    return status;
}

// The running fish: the kept totals, the root view, and what comes once it is on screen.
class Fish
{
public:
    Fish(QApplication &application, QFuture<QImage> shape);

private:
    void settle();

    // A tiny file, read before the first knock can come.
    MeritTotals m_totals{MeritTotals::defaultFilePath()};
    MyApp m_root;
    QFuture<QImage> m_shape;
    TrayIcon *m_tray = nullptr;
};

Fish::Fish(QApplication &application, QFuture<QImage> shape)
    : m_shape(shape)
{
    // Every clean end passes here (long press, close, Quit, the session's end); the session
    // manager asks for the data first, in case it ends the program without a quit.
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &m_totals, &MeritTotals::flush);
    QObject::connect(&application, &QGuiApplication::commitDataRequest, &m_totals, &MeritTotals::flush);

    QObject::connect(&m_root, &MyApp::exitRequested, &application, &QCoreApplication::exit);
    QObject::connect(m_root.fish(), &WoodenFish::knocked, &m_totals, &MeritTotals::addKnock);
    QObject::connect(m_root.fish(), &WoodenFish::shown, &m_root,
                     [this] { QTimer::singleShot(settledDelayMs, &m_root, [this] { settle(); }); });
    // The menu key may come before the moment is over; it is not lost for that.
    QObject::connect(m_root.fish(), &WoodenFish::menuRequested, &m_root, [this](QPoint at) {
        settle();
        m_tray->openMenuAt(at);
    });
    // The window shows once the fish has its shape: a window nobody can see or click is
    // worse than a clear refusal.
    shape
        .then(&m_root,
              [this](const QImage &image) {
                  m_root.fish()->setShape(image);
                  Config::showWhenReady(&m_root);
              })
        .onFailed(&m_root, [](const PictureUnusable &unusable) {
            reportFailure(QString::fromStdString(unusable.what()));
            // Queued: a picture read before the event loop runs gets its answer at once.
            QMetaObject::invokeMethod(
                qApp, [] { QCoreApplication::exit(2); }, Qt::QueuedConnection);
        });
    startGuarded([] { Getadd::sendRequest(); });
}

// What the first frames do not need, once the window system has shown the fish. The picture
// is read by then: the fish is shown only once it is.
void Fish::settle()
{
    if (m_tray)
        return;
    // Connected after the totals, so that they have counted the knock it shows.
    m_tray = new TrayIcon(&m_root, m_totals, m_shape.result());
    QObject::connect(m_tray, &TrayIcon::quitRequested, qApp, [] { QCoreApplication::exit(0); });
    QObject::connect(m_root.fish(), &WoodenFish::knocked, m_tray, &TrayIcon::showCount);
}

} // namespace

// In the order of a start: the toolkit, the settings, the window set-up with the
// single-instance guard, the kept totals, the root view, the launch count; the window once
// the picture is read; a moment after the fish is on screen (or at the menu key, if sooner),
// the tray icon.
int runApplication(int argc, char *argv[])
{
    // Refused before the toolkit starts, which takes seconds where starting is slow (Wine).
    QString error;
    const std::optional<Settings> settings = Settings::fromEnvironment(&error);
    if (!settings)
        return refuse(error, 2);
    WindowHints::preferPlaceableBackend();
    QApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Tockwell")); // where the settings go

    Settings::install(*settings);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // Read while the window is set up; a later start uses it only if it takes over.
    const QFuture<QImage> shape = FishPicture::readShape(Assets::path(QStringLiteral("images/muyu.png")));

    std::optional<Fish> fish;
    const auto runFish = [&application, &fish, shape] { fish.emplace(application, shape); };
    switch (Config::initWindow(application.arguments(), runFish)) {
    case Config::Start::Failed:
        return 1;
    case Config::Start::HandedOver:
        break;
    case Config::Start::Primary:
        runFish();
        break;
    }
    return application.exec();
}
