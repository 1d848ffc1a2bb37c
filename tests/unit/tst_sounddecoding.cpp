#include "sound/deviceformat.h"
#include "sound/wavefile.h"

#include <QProcess>
#include <QTemporaryFile>
#include <QTest>
#include <QtEndian>

namespace {

DecodedSound sound(QAudioFormat::SampleFormat sampleFormat, int channels, int frames)
{
    DecodedSound sound;
    sound.format.setSampleFormat(sampleFormat);
    sound.format.setChannelCount(channels);
    sound.format.setSampleRate(44100);
    for (int i = 0; i < frames * sound.format.bytesPerFrame(); ++i)
        sound.samples.append(char(i * 37)); // every byte value, newlines included
    return sound;
}

QByteArray chunk(const QByteArray &id, const QByteArray &body)
{
    char size[4];
    qToLittleEndian(quint32(body.size()), size);
    return id + QByteArray(size, 4) + body + (body.size() % 2 ? QByteArray(1, '\0') : QByteArray());
}

// A 16-bit mono file put together by hand from the chunks given.
QByteArray riff(const QByteArray &chunks)
{
    char size[4];
    qToLittleEndian(quint32(4 + chunks.size()), size);
    return "RIFF" + QByteArray(size, 4) + "WAVE" + chunks;
}

QByteArray formatBody(quint16 tag, quint16 channels, quint16 blockAlign, quint16 bits)
{
    QByteArray body(16, '\0');
    qToLittleEndian(tag, body.data());
    qToLittleEndian(channels, body.data() + 2);
    qToLittleEndian(quint32(44100), body.data() + 4);
    qToLittleEndian(quint32(44100 * blockAlign), body.data() + 8);
    qToLittleEndian(blockAlign, body.data() + 12);
    qToLittleEndian(bits, body.data() + 14);
    return body;
}

const QByteArray mono16 = chunk("fmt ", formatBody(1, 1, 2, 16));

} // namespace

class TestSoundDecoding : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void roundTrip_data();
    void roundTrip();
    void refused_data();
    void refused();
    void otherChunksSkipped();
    void deviceFormat_data();
    void deviceFormat();
    void stereoIsNotDownmixed();
    void decoderProgram_data();
    void decoderProgram();
};

void TestSoundDecoding::roundTrip_data()
{
    QTest::addColumn<QAudioFormat::SampleFormat>("sampleFormat");
    QTest::addColumn<int>("channels");
    QTest::newRow("8-bit mono") << QAudioFormat::UInt8 << 1;
    QTest::newRow("16-bit mono") << QAudioFormat::Int16 << 1;
    QTest::newRow("32-bit stereo") << QAudioFormat::Int32 << 2;
    QTest::newRow("float stereo") << QAudioFormat::Float << 2;
}

void TestSoundDecoding::roundTrip()
{
    QFETCH(QAudioFormat::SampleFormat, sampleFormat);
    QFETCH(int, channels);
    const DecodedSound original = sound(sampleFormat, channels, 301);
    const std::optional<DecodedSound> decoded = WaveFile::decode(WaveFile::encode(original));
    QVERIFY(decoded);
    QCOMPARE(decoded->format, original.format);
    QCOMPARE(decoded->samples, original.samples);
}

void TestSoundDecoding::refused_data()
{
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray frames(8, '\1');
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("not RIFF") << QByteArray("RIFX") + riff(mono16 + chunk("data", frames)).mid(4);
    QTest::newRow("not WAVE") << riff(mono16 + chunk("data", frames)).replace("WAVE", "AVI ");
    QTest::newRow("data before format") << riff(chunk("data", frames) + mono16);
    QTest::newRow("no data") << riff(mono16);
    QTest::newRow("empty data") << riff(mono16 + chunk("data", {}));
    QTest::newRow("data cut short") << riff(mono16 + chunk("data", frames)).chopped(2);
    QTest::newRow("half a frame") << riff(mono16 + chunk("data", QByteArray(7, '\1')));
    QTest::newRow("format chunk too small") << riff(chunk("fmt ", QByteArray(14, '\0')) + chunk("data", frames));
    QTest::newRow("compressed") << riff(chunk("fmt ", formatBody(2, 1, 2, 16)) + chunk("data", frames));
    QTest::newRow("24-bit") << riff(chunk("fmt ", formatBody(1, 1, 3, 24)) + chunk("data", QByteArray(9, '\1')));
    QTest::newRow("no channels") << riff(chunk("fmt ", formatBody(1, 0, 2, 16)) + chunk("data", frames));
    QTest::newRow("frame size wrong") << riff(chunk("fmt ", formatBody(1, 2, 2, 16)) + chunk("data", frames));
    QTest::newRow("chunk larger than the file")
        << riff(mono16 + "LIST" + QByteArray("\xff\xff\xff\x7f", 4) + chunk("data", frames));
}

void TestSoundDecoding::refused()
{
    QFETCH(QByteArray, bytes);
    QVERIFY(!WaveFile::decode(bytes));
}

void TestSoundDecoding::otherChunksSkipped()
{
    const QByteArray frames("\1\2\3\4", 4);
    const std::optional<DecodedSound> decoded = WaveFile::decode(riff(mono16 + chunk("LIST", "odd") + chunk("data", frames)));
    QVERIFY(decoded);
    QCOMPARE(decoded->samples, frames);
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
            const char *at = result->samples.constData() + frame * device.bytesPerFrame()
                             + channel * device.bytesPerSample();
            const float heard = device.normalizedSampleValue(at);
            QVERIFY2(qAbs(heard - expected[frame]) < 0.01f,
                     qPrintable(QStringLiteral("frame %1 channel %2: %3").arg(frame).arg(channel).arg(heard)));
        }
    }
}

void TestSoundDecoding::stereoIsNotDownmixed()
{
    DecodedSound stereo = sound(QAudioFormat::Int16, 2, 8);
    QAudioFormat device = stereo.format;
    device.setChannelCount(1);
    QVERIFY(!inDeviceFormat(stereo, device));
}

// The program's own decoder, as the player runs it.
void TestSoundDecoding::decoderProgram_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("the knock") << QStringList{TOCKWELL_SOURCE_ASSETS "/audio/muyu.mp3"} << 0;
    QTest::newRow("not a sound") << QStringList{TOCKWELL_SOURCE_ASSETS "/images/muyu.png"} << 1;
    QTest::newRow("missing") << QStringList{TOCKWELL_SOURCE_ASSETS "/audio/none.mp3"} << 1;
    QTest::newRow("no file named") << QStringList{} << 2;
}

void TestSoundDecoding::decoderProgram()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QProcess decoder;
    decoder.start(QStringLiteral(TOCKWELL_DECODER), arguments);
    QVERIFY(decoder.waitForFinished(30000));
    QCOMPARE(decoder.exitStatus(), QProcess::NormalExit);
    QCOMPARE(decoder.exitCode(), exitCode);
    const std::optional<DecodedSound> decoded = WaveFile::decode(decoder.readAllStandardOutput());
    QCOMPARE(decoded.has_value(), exitCode == 0);
    if (decoded) {
        const qint64 durationMs = decoded->format.durationForBytes(decoded->samples.size()) / 1000;
        QVERIFY2(durationMs > 50 && durationMs < 1000, qPrintable(QString::number(durationMs)));
    } else {
        QVERIFY(!decoder.readAllStandardError().isEmpty());
    }
}

QTEST_GUILESS_MAIN(TestSoundDecoding)
#include "tst_sounddecoding.moc"
