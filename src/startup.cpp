#include "startup.h"

#include "RePo.h"
#include "assets.h"
#include "config.h"
#include "fishpicture.h"
#include "guarded.h"
#include "myapp.h"
#include "platform/windowhints.h"
#include "settings.h"

#include <QApplication>
#include <QLocale>

#include <cstdio>

namespace {

int refuse(const QString &reason, int status)
{
    std::fprintf(stderr, "tockwell: %s\n", qPrintable(reason));
    return status;
}

} // namespace

// In the order of a start: the toolkit, the settings, the window set-up with the
// single-instance guard, the picture, the root view, the launch count.
int runApplication(int argc, char *argv[])
{
    WindowHints::preferPlaceableBackend();
    QApplication application(argc, argv);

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
    Config::showWhenReady(&root);
    startGuarded([] { Getadd::sendRequest(); });
    return application.exec();
}
