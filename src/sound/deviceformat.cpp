#include "sound/deviceformat.h"

#include <QAudioDevice>
#include <QtGlobal>

#include <algorithm>
#include <cstring>

namespace {

template<typename Sample>
void store(Sample value, char *at)
{
    std::memcpy(at, &value, sizeof value);
}

// `value` is a normalized sample in [-1, 1].
void writeSample(float value, QAudioFormat::SampleFormat format, char *at)
{
    const double v = std::clamp(double(value), -1.0, 1.0);
    switch (format) {
    case QAudioFormat::UInt8:
        store(quint8(qRound(v * 127.5 + 127.5)), at);
        break;
    case QAudioFormat::Int16:
        store(qint16(qRound(v * 32767.0)), at);
        break;
    case QAudioFormat::Int32:
        store(qint32(qRound64(v * 2147483647.0)), at);
        break;
    case QAudioFormat::Float:
        store(float(v), at);
        break;
    case QAudioFormat::Unknown:
    case QAudioFormat::NSampleFormats:
        break;
    }
}

} // namespace

std::optional<DecodedSound> inDeviceFormat(const DecodedSound &sound, const QAudioFormat &device)
{
    const QAudioFormat &from = sound.format;
    if (!device.isValid() || !from.isValid() || device.sampleRate() != from.sampleRate())
        return std::nullopt;
    if (from.channelCount() != 1 && from.channelCount() != device.channelCount())
        return std::nullopt;
    if (device == from)
        return sound;

    const qint32 frames = from.framesForBytes(qint32(sound.samples.size()));
    DecodedSound converted{device, QByteArray(device.bytesForFrames(frames), Qt::Uninitialized)};
    const char *in = sound.samples.constData();
    char *out = converted.samples.data();
    for (qint32 frame = 0; frame < frames; ++frame) {
        for (int channel = 0; channel < device.channelCount(); ++channel) {
            const int source = std::min(channel, from.channelCount() - 1);
            const float value = from.normalizedSampleValue(in + source * from.bytesPerSample());
            writeSample(value, device.sampleFormat(), out + channel * device.bytesPerSample());
        }
        in += from.bytesPerFrame();
        out += device.bytesPerFrame();
    }
    return converted;
}

QAudioFormat mixFormat(const QAudioDevice &device)
{
    QAudioFormat format = device.preferredFormat();
    QAudioFormat asFloat = format;
    asFloat.setSampleFormat(QAudioFormat::Float);
    return device.isFormatSupported(asFloat) ? asFloat : format;
}
