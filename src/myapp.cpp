#include "myapp.h"

#include "muyu.h"
#include "overlay.h"
#include "platform/windowshape.h"

#include <QCloseEvent>
#include <QResizeEvent>
#include <QVBoxLayout>

MyHomePage::MyHomePage(QWidget *parent)
    : QWidget(parent)
    , m_fish(new WoodenFish(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_fish);
}

MyApp::MyApp(QWidget *parent)
    : QWidget(parent)
    , m_shell(new QWidget(this))
    , m_page(new MyHomePage(m_shell))
    , m_overlay(new Overlay(m_scale, m_shell))
    , m_windowShape(new WindowShape(this))
{
    setWindowTitle(QStringLiteral("Tockwell for Windows"));
    connect(m_page->fish(), &WoodenFish::exitRequested, this, &MyApp::exitRequested);
    connect(m_page->fish(), &WoodenFish::restOutlineChanged, this, &MyApp::shapeWindow);
    m_overlay->raise();
    m_scale.viewSize = size();
    layOutShell();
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
    Q_EMIT exitRequested(0);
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

// Clicks beside the fish, and without a compositor its surroundings, belong to what lies below.
void MyApp::shapeWindow()
{
    const QPoint offset = fish()->mapTo(this, QPoint(0, 0));
    m_windowShape->setFish(fish()->restPictureRect().translated(offset), fish()->restOutline().translated(offset));
}
