#include "startup.h"

#include "RePo.h"
#include "assets.h"
#include "config.h"
#include "fishpicture.h"
#include "guarded.h"
#include "muyu.h"
#include "myapp.h"
#include "platform/windowhints.h"
#include "settings.h"
#include "trayicon.h"

#include <QApplication>
#include <QLocale>
#include <QTimer>

#include <cstdio>

namespace {

constexpr int trayDelayMs = 500;

int refuse(const QString &reason, int status)
{
    std::fprintf(stderr, "tockwell: %s\n", qPrintable(reason));
    return status;
}

} // namespace

// In the order of a start: the toolkit, the settings, the window set-up with the
// single-instance guard, the picture, the root view, the launch count; the tray icon once
// the fish is on screen.
int runApplication(int argc, char *argv[])
{
    WindowHints::preferPlaceableBackend();
    QApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Tockwell")); // where the settings go

    QString error;
    const std::optional<Settings> settings = Settings::fromEnvironment(&error);
    if (!settings)
        return refuse(error, 2);
    Settings::install(*settings);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));

    switch (Config::initWindow(application.arguments())) {
    case Config::Start::Failed:
        return 1;
    case Config::Start::HandedOver:
        return application.exec();
    case Config::Start::Primary:
        break;
    }
    // A window nobody can see or click is worse than a clear refusal.
    if (!FishPicture::load(Assets::path(QStringLiteral("images/muyu.png")), &error))
        return refuse(error, 2);

    MyApp root;
    QObject::connect(&root, &MyApp::exitRequested, &application, &QCoreApplication::exit);
    // A moment after the fish is on screen, when the window system has shown it.
    QObject::connect(root.fish(), &WoodenFish::shown, &root, [&root] {
        QTimer::singleShot(trayDelayMs, &root, [&root] {
            auto *tray = new TrayIcon(&root);
            QObject::connect(tray, &TrayIcon::quitRequested, qApp, [] { QCoreApplication::exit(0); });
            QObject::connect(root.fish(), &WoodenFish::knocked, tray, &TrayIcon::showCount);
            QObject::connect(root.fish(), &WoodenFish::menuRequested, tray, &TrayIcon::openMenuAt);
        });
    });
    Config::showWhenReady(&root);
    startGuarded([] { Getadd::sendRequest(); });
    return application.exec();
}
