#include "myapp.h"
#include "overlay.h"
#include "programwide.h"
#include "testmain.h"

#include <QResizeEvent>
#include <QTest>

namespace {

class CountingEntry : public OverlayEntry
{
public:
    int builds = 0;
    void rebuild() override { ++builds; }
};

void deliverSize(MyApp &root, const QSize &size)
{
    QResizeEvent event(size, root.size());
    root.resize(size);
    QCoreApplication::sendEvent(&root, &event);
}

} // namespace

class TestMyApp : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init() { windowSide = 162; }
    void titleAndTransparentPage();
    void emptyViewShowsNothingUntilSized();
    void onlyALogicalSizeChangeRebuilds();
};

void TestMyApp::titleAndTransparentPage()
{
    MyApp root;
    QCOMPARE(root.windowTitle(), QStringLiteral("Tockwell for Windows"));
    auto *page = root.findChild<MyHomePage *>();
    QVERIFY(page);
    QVERIFY(!page->autoFillBackground());
    QVERIFY(root.overlay()->testAttribute(Qt::WA_TransparentForMouseEvents));
}

void TestMyApp::emptyViewShowsNothingUntilSized()
{
    MyApp root;
    deliverSize(root, QSize(0, 0));
    QVERIFY(root.designScale().isEmpty());
    QVERIFY(!root.shell()->isVisibleTo(&root));

    deliverSize(root, QSize(162, 162));
    QVERIFY(root.shell()->isVisibleTo(&root));
    QCOMPARE(root.shell()->geometry(), QRect(0, 0, 162, 162));
    QCOMPARE(root.overlay()->geometry(), QRect(0, 0, 162, 162));
    QCOMPARE(root.overlay()->designScale().w(120), 64.8);
}

void TestMyApp::onlyALogicalSizeChangeRebuilds()
{
    MyApp root;
    deliverSize(root, QSize(162, 162));
    auto *entry = new CountingEntry;
    root.overlay()->insert(entry);
    const int afterInsert = entry->builds;

    deliverSize(root, QSize(162, 162));
    QCOMPARE(entry->builds, afterInsert);

    deliverSize(root, QSize(216, 216));
    QCOMPARE(entry->builds, afterInsert + 1);
    QCOMPARE(root.overlay()->designScale().h(40), 28.8);

    // A change of height alone counts as much as one of width.
    deliverSize(root, QSize(216, 300));
    QCOMPARE(entry->builds, afterInsert + 2);
    QCOMPARE(root.overlay()->designScale().h(40), 40.0);
    QCOMPARE(root.overlay()->designScale().w(120), 86.4);
    QCOMPARE(root.overlay()->geometry(), QRect(0, 0, 216, 300));
}

TOCKWELL_TEST_MAIN(TestMyApp)
#include "tst_myapp.moc"
