#include "myapp.h"

#include "RePo.h"
#include "assets.h"
#include "config.h"
#include "muyu.h"
#include "overlay.h"
#include "platform/windowhints.h"
#include "settings.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLocale>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <cstdio>

MyHomePage::MyHomePage(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new WoodenFish(this));
}

MyApp::MyApp(QWidget *parent)
    : QWidget(parent)
    , m_shell(new QWidget(this))
    , m_page(new MyHomePage(m_shell))
    , m_overlay(new Overlay(m_shell))
{
    setWindowTitle(QStringLiteral("Tockwell for Windows"));
    m_overlay->raise();
    m_scale.viewSize = size();
    layOutShell();
}

DesignScale MyApp::designScaleOf(const QWidget *context)
{
    for (const QWidget *widget = context; widget; widget = widget->parentWidget()) {
        if (auto *root = qobject_cast<const MyApp *>(widget))
            return root->designScale();
    }
    return {};
}

void MyApp::resizeEvent(QResizeEvent *event)
{
    takeViewSize(event->size());
}

// A tool window does not count as the last window: without this, a close from the window
// manager would leave an invisible program holding the single-instance lock.
void MyApp::closeEvent(QCloseEvent *event)
{
    event->accept();
    QCoreApplication::exit(0);
}

void MyApp::takeViewSize(const QSizeF &size)
{
    if (size == m_scale.viewSize)
        return;
    m_scale.viewSize = size;
    layOutShell();
}

// Everything below converts its lengths anew from the held size.
void MyApp::layOutShell()
{
    if (m_scale.isEmpty()) {
        m_shell->hide();
        return;
    }
    const QRect box(QPoint(0, 0), m_scale.viewSize.toSize());
    m_shell->setGeometry(box);
    m_page->setGeometry(box);
    m_overlay->setGeometry(box);
    m_shell->show();
    m_overlay->rebuildEntries();
    m_shell->update();
}

int runApplication(int argc, char *argv[])
{
    WindowHints::preferPlaceableBackend();
    QApplication application(argc, argv);

    QString error;
    const std::optional<Settings> settings = Settings::fromEnvironment(&error);
    if (!settings) {
        std::fprintf(stderr, "tockwell: %s\n", qPrintable(error));
        return 2;
    }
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
    if (!FishPicture::load(Assets::path(QStringLiteral("images/muyu.png")), &error)) {
        std::fprintf(stderr, "tockwell: %s\n", qPrintable(error));
        return 2;
    }

    MyApp root;
    QObject::connect(root.findChild<WoodenFish *>(), &WoodenFish::exitRequested, &application,
                     &QCoreApplication::exit);
    Config::showWhenReady(&root);
    try {
        Getadd::sendRequest();
    } catch (...) {
    }
    return application.exec();
}
