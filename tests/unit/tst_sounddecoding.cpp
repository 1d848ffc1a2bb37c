/*
 * Feeds the MP3 decoder real, broken and truncated bytes and compares the resulting sample format,
 * length and first loud frame with fixed figures. The library case asks twice for one unplayable
 * and one playable path to show that the outcome of the first attempt is kept. The device cases
 * build raw PCM in memory, pass it through inDeviceFormat() and read it back sample by sample. An
 * empty optional there means the conversion was declined, which some rows expect.
 */
#include "sound/deviceformat.h"
#include "sound/mp3decoder.h"
#include "sound/soundlibrary.h"
#include "testmain.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

namespace {

DecodedSound sound(QAudioFormat::SampleFormat sampleFormat, int channels, int frames)
{
    DecodedSound sound;
    sound.format.setSampleFormat(sampleFormat);
    sound.format.setChannelCount(channels);
    sound.format.setSampleRate(44100);
    // fill() also sets the length: stereo Int16 has 4 bytes per frame, so 8 frames make 32 bytes.
    sound.samples.fill('\1', frames * sound.format.bytesPerFrame());
    return sound;
}

// An unreadable file gives an empty array, which knock() turns into a failure before decoding.
QByteArray knockFile()
{
    QFile file(QStringLiteral(TOCKWELL_SOURCE_ASSETS "/audio/muyu.mp3"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The first frame whose sample is above a tenth of full scale.
qsizetype onsetFrame(const DecodedSound &sound)
{
    // Holds only for Float samples, so knock() checks the sample format before it calls this.
    const auto *samples = reinterpret_cast<const float *>(sound.samples.constData());
    const qsizetype count = sound.samples.size() / qsizetype(sizeof(float));
    for (qsizetype i = 0; i < count; ++i) {
        // The index runs over interleaved samples, so it is divided by the channel count: in
        // stereo, index 5 lies in frame 2.
        if (std::fabs(samples[i]) > 0.1f)
            return i / sound.format.channelCount();
    }
    // Silence gives -1, which the lower bound in knock() rejects.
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
    void deviceFormat_data();
    void deviceFormat();
    void stereoIsNotDownmixed();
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
    QCOMPARE(decoded->format.sampleFormat(), QAudioFormat::Float);
    QCOMPARE(decoded->format.sampleRate(), 44100);
    QCOMPARE(decoded->format.channelCount(), 1);
    // 0.3 s at 44100 Hz is 13230 frames; delay or padding left in would raise the count.
    QCOMPARE(decoded->format.framesForBytes(qint32(decoded->samples.size())), 13230);
    const qsizetype onset = onsetFrame(*decoded);
    // 44 frames at 44100 Hz last 0.998 ms.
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

// A file that cannot be played is said once, however often it is asked for.
void TestSoundDecoding::libraryDecodesOnce()
{
    QTemporaryDir directory;
    const QString broken = directory.filePath(QStringLiteral("broken.mp3"));
    QFile file(broken);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("no sound") > 0);
    // Closing flushes the bytes to disk before the library opens the path.
    file.close();

    SoundLibrary library;
    const QRegularExpression warning(QStringLiteral("cannot play the sound .*broken.mp3"));
    // This swallows one matching warning and fails the test if none comes; together with the next
    // line it demands exactly one warning from the two failed lookups.
    QTest::ignoreMessage(QtWarningMsg, warning);
    QTest::failOnWarning(warning); // for any but the first
    QVERIFY(!library.find(broken));
    QVERIFY(!library.find(broken));
    const QString knock = QStringLiteral(TOCKWELL_SOURCE_ASSETS "/audio/muyu.mp3");
    const DecodedSound *decoded = library.find(knock);
    QVERIFY(decoded);
    // Equal addresses show that the second lookup returned the stored sound instead of decoding
    // another.
    QCOMPARE(library.find(knock), decoded);
}

// Mono 16-bit samples 0, +full, -full, +half in the device's format, read back normalized.
void TestSoundDecoding::deviceFormat_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<QAudioFormat::SampleFormat>("sampleFormat");
    QTest::addColumn<bool>("converted");
    QTest::newRow("stereo float, as Windows mixes") << 44100 << 2 << QAudioFormat::Float << true;
    QTest::newRow("mono 8-bit") << 44100 << 1 << QAudioFormat::UInt8 << true;
    QTest::newRow("stereo 32-bit") << 44100 << 2 << QAudioFormat::Int32 << true;
    // Matching formats still have to give a result, not an empty optional.
    QTest::newRow("the same format") << 44100 << 1 << QAudioFormat::Int16 << true;
    QTest::newRow("another rate: left to the sink") << 48000 << 2 << QAudioFormat::Float << false;
}

void TestSoundDecoding::deviceFormat()
{
    QFETCH(int, rate);
    QFETCH(int, channels);
    QFETCH(QAudioFormat::SampleFormat, sampleFormat);
    QFETCH(bool, converted);
    DecodedSound mono;
    mono.format.setSampleRate(44100);
    mono.format.setChannelCount(1);
    mono.format.setSampleFormat(QAudioFormat::Int16);
    // 16384 / 32768 is the 0.5 expected below, and -32767 mirrors the positive peak.
    const qint16 values[] = {0, 32767, -32767, 16384};
    mono.samples = QByteArray(reinterpret_cast<const char *>(values), sizeof values);
    QAudioFormat device;
    device.setSampleRate(rate);
    device.setChannelCount(channels);
    device.setSampleFormat(sampleFormat);

    const std::optional<DecodedSound> result = inDeviceFormat(mono, device);
    QCOMPARE(result.has_value(), converted);
    if (!result)
        return;
    QCOMPARE(result->format, device);
    QCOMPARE(result->samples.size(), qsizetype(device.bytesForFrames(4)));
    const float expected[] = {0.0f, 1.0f, -1.0f, 0.5f};
    for (int frame = 0; frame < 4; ++frame) {
        for (int channel = 0; channel < channels; ++channel) {
            // Channels are interleaved: in stereo float, frame 2 channel 1 starts at byte 2 * 8 +
            // 4 = 20.
            const char *at = result->samples.constData() + frame * device.bytesPerFrame()
                             + channel * device.bytesPerSample();
            const float heard = device.normalizedSampleValue(at);
            // The tolerance leaves room for 8-bit output, where one step is about 0.008.
            QVERIFY2(qAbs(heard - expected[frame]) < 0.01f,
                     qPrintable(QStringLiteral("frame %1 channel %2: %3").arg(frame).arg(channel).arg(heard)));
        }
    }
}

void TestSoundDecoding::stereoIsNotDownmixed()
{
    DecodedSound stereo = sound(QAudioFormat::Int16, 2, 8);
    // Copying the format leaves the channel count as the only difference, so nothing else can
    // explain the refusal.
    QAudioFormat device = stereo.format;
    device.setChannelCount(1);
    QVERIFY(!inDeviceFormat(stereo, device));
}

TOCKWELL_TEST_GUILESS_MAIN(TestSoundDecoding)
#include "tst_sounddecoding.moc"
