#include "sound/mp3decoder.h"
#include "sound/soundlibrary.h"
#include "testmain.h"

#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

namespace {

// An unreadable file gives an empty array, which knock() turns into a failure before decoding.
QByteArray knockFile()
{
    QFile file(QStringLiteral(TOCKWELL_SOURCE_ASSETS "/audio/muyu.mp3"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The first frame whose sample is above a tenth of full scale.
qsizetype onsetFrame(const DecodedSound &sound)
{
    const auto *samples = reinterpret_cast<const float *>(sound.samples.constData());
    const qsizetype count = sound.samples.size() / qsizetype(sizeof(float));
    for (qsizetype i = 0; i < count; ++i) {
        if (std::fabs(samples[i]) > 0.1f)
            return i / sound.channels;
    }
    return -1;
}

} // namespace

class TestSoundDecoding : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void knock();
    void refused_data();
    void refused();
    void libraryDecodesOnce();
};

// The knock as it was made: 0.3 s, starting on its first sample. The encoder's delay and
// padding would make it longer and let it start late.
void TestSoundDecoding::knock()
{
    const QByteArray mp3 = knockFile();
    QVERIFY(!mp3.isEmpty());
    QString error;
    const std::optional<DecodedSound> decoded = Mp3Decoder::decode(mp3, &error);
    QVERIFY2(decoded, qPrintable(error));
    QCOMPARE(decoded->sampleRate, 44100);
    QCOMPARE(decoded->channels, 1);
    QCOMPARE(decoded->frames(), 13230);
    QCOMPARE(decoded->durationMs(), 300);
    const qsizetype onset = onsetFrame(*decoded);
    QVERIFY2(onset >= 0 && onset < 44, qPrintable(QStringLiteral("onset at frame %1").arg(onset))); // within 1 ms
}

void TestSoundDecoding::refused_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("text") << QByteArray("not a sound at all\n");
    QFile picture(QStringLiteral(TOCKWELL_SOURCE_ASSETS "/images/muyu.png"));
    QVERIFY(picture.open(QIODevice::ReadOnly));
    QTest::newRow("a picture") << picture.readAll();
    QTest::newRow("only the first bytes of the knock") << knockFile().left(100);
}

void TestSoundDecoding::refused()
{
    QFETCH(QByteArray, bytes);
    QString error;
    QVERIFY(!Mp3Decoder::decode(bytes, &error));
    // A refusal must also give a reason, not just an empty result.
    QVERIFY(!error.isEmpty());
}

// Each file is read and decoded once, off the calling thread; one that cannot be played is
// said once, however often it is asked for.
void TestSoundDecoding::libraryDecodesOnce()
{
    QTemporaryDir directory;
    const QString broken = directory.filePath(QStringLiteral("broken.mp3"));
    QFile file(broken);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("no sound") > 0);
    file.close();
    const QString knock = QStringLiteral(TOCKWELL_SOURCE_ASSETS "/audio/muyu.mp3");

    SoundLibrary library;
    QSignalSpy decoded(&library, &SoundLibrary::decoded);
    const QRegularExpression warning(QStringLiteral("cannot play the sound .*broken.mp3"));
    QTest::ignoreMessage(QtWarningMsg, warning);
    QTest::failOnWarning(warning); // for any but the first
    QVERIFY(!library.find(broken));
    QVERIFY(!library.find(knock)); // not decoded yet
    QTRY_COMPARE(decoded.size(), 2);
    QVERIFY(!library.find(broken));
    const DecodedSound *sound = library.find(knock);
    QVERIFY(sound);
    QCOMPARE(sound->frames(), 13230);
    QCOMPARE(library.find(knock), sound);
    QTest::qWait(0);
    QCOMPARE(decoded.size(), 2);
}

TOCKWELL_TEST_GUILESS_MAIN(TestSoundDecoding)
#include "tst_sounddecoding.moc"
