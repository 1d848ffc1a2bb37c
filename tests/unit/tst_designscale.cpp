/*
 * Checks how DesignScale turns design lengths into logical ones for a view, with widths and
 * heights each scaled by their own side. Each conversion row carries a letter that picks w(), h()
 * or sp(), so one test body serves them all. A second table settles which view sizes count as
 * empty.
 */
#include "designscale.h"
#include "testmain.h"

#include <QTest>

class TestDesignScale : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void conversions_data();
    void conversions();
    void emptiness_data();
    void emptiness();
};

void TestDesignScale::conversions_data()
{
    QTest::addColumn<QSizeF>("view");
    QTest::addColumn<char>("kind");
    QTest::addColumn<double>("design");
    QTest::addColumn<double>("logical");

    const QSizeF window(162, 162);
    // The expected values come from a design 300 units on each side: 120 * 162 / 300 = 64.8.
    QTest::newRow("162 width 120") << window << 'w' << 120.0 << 64.8;
    QTest::newRow("162 height 40") << window << 'h' << 40.0 << 21.6;
    QTest::newRow("162 height 20") << window << 'h' << 20.0 << 10.8;
    QTest::newRow("162 height 0") << window << 'h' << 0.0 << 0.0;
    QTest::newRow("162 font 32") << window << 's' << 32.0 << 17.28;

    const QSizeF wide(600, 300);
    QTest::newRow("600x300 width 120") << wide << 'w' << 120.0 << 240.0;
    // Fonts take the width's factor, 600 / 300 = 2; the height's, 300 / 300 = 1, would leave 32 as
    // it is.
    QTest::newRow("600x300 font follows width") << wide << 's' << 32.0 << 64.0;
    QTest::newRow("600x300 height stays") << wide << 'h' << 40.0 << 40.0;
}

void TestDesignScale::conversions()
{
    QFETCH(QSizeF, view);
    QFETCH(char, kind);
    QFETCH(double, design);
    QFETCH(double, logical);

    const DesignScale scale{view};
    const double converted = kind == 'w' ? scale.w(design) : kind == 'h' ? scale.h(design) : scale.sp(design);
    // Zero has to come out exactly; the other results may be off by rounding, up to 1e-12.
    if (logical == 0.0)
        QCOMPARE(converted, 0.0);
    else
        QVERIFY2(qAbs(converted - logical) < 1e-12, qPrintable(QString::number(converted, 'g', 17)));
}

void TestDesignScale::emptiness_data()
{
    QTest::addColumn<QSizeF>("view");
    QTest::addColumn<bool>("empty");
    QTest::newRow("0x0") << QSizeF(0, 0) << true;
    // One zero side does not make the scale empty, unlike QSizeF::isEmpty(), which is true as soon
    // as either side is.
    QTest::newRow("0 wide only") << QSizeF(0, 162) << false;
    QTest::newRow("0 high only") << QSizeF(162, 0) << false;
    QTest::newRow("window") << QSizeF(162, 162) << false;
}

void TestDesignScale::emptiness()
{
    QFETCH(QSizeF, view);
    QFETCH(bool, empty);
    QCOMPARE(DesignScale{view}.isEmpty(), empty);
}

TOCKWELL_TEST_APPLESS_MAIN(TestDesignScale)
#include "tst_designscale.moc"
