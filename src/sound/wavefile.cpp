#include "sound/wavefile.h"

#include <QtEndian>

namespace {

constexpr quint16 integerPcm = 1;
constexpr quint16 floatPcm = 3;
constexpr qsizetype formatChunkSize = 16;

struct WaveFormat
{
    quint16 tag;
    quint16 bits;
};

std::optional<WaveFormat> waveFormat(QAudioFormat::SampleFormat format)
{
    switch (format) {
    case QAudioFormat::UInt8: return WaveFormat{integerPcm, 8};
    case QAudioFormat::Int16: return WaveFormat{integerPcm, 16};
    case QAudioFormat::Int32: return WaveFormat{integerPcm, 32};
    case QAudioFormat::Float: return WaveFormat{floatPcm, 32};
    default: return std::nullopt;
    }
}

QAudioFormat::SampleFormat sampleFormat(WaveFormat format)
{
    if (format.tag == floatPcm)
        return format.bits == 32 ? QAudioFormat::Float : QAudioFormat::Unknown;
    if (format.tag != integerPcm)
        return QAudioFormat::Unknown;
    switch (format.bits) {
    case 8: return QAudioFormat::UInt8;
    case 16: return QAudioFormat::Int16;
    case 32: return QAudioFormat::Int32;
    default: return QAudioFormat::Unknown;
    }
}

void appendLE16(QByteArray &out, quint16 value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

void appendLE32(QByteArray &out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

quint16 readLE16(QByteArrayView bytes, qsizetype at)
{
    return qFromLittleEndian<quint16>(bytes.data() + at);
}

quint32 readLE32(QByteArrayView bytes, qsizetype at)
{
    return qFromLittleEndian<quint32>(bytes.data() + at);
}

std::optional<QAudioFormat> readFormatChunk(QByteArrayView chunk)
{
    if (chunk.size() < formatChunkSize)
        return std::nullopt;
    const WaveFormat wave{readLE16(chunk, 0), readLE16(chunk, 14)};
    QAudioFormat format;
    format.setChannelCount(readLE16(chunk, 2));
    format.setSampleRate(int(readLE32(chunk, 4)));
    format.setSampleFormat(sampleFormat(wave));
    if (!format.isValid() || readLE16(chunk, 12) != format.bytesPerFrame())
        return std::nullopt;
    return format;
}

} // namespace

namespace WaveFile {

QByteArray encode(const DecodedSound &sound)
{
    const std::optional<WaveFormat> wave = waveFormat(sound.format.sampleFormat());
    if (!wave || !sound.format.isValid())
        return {};
    const auto dataSize = quint32(sound.samples.size());
    QByteArray out;
    out.reserve(44 + sound.samples.size());
    out.append("RIFF");
    appendLE32(out, 36 + dataSize);
    out.append("WAVEfmt ");
    appendLE32(out, formatChunkSize);
    appendLE16(out, wave->tag);
    appendLE16(out, quint16(sound.format.channelCount()));
    appendLE32(out, quint32(sound.format.sampleRate()));
    appendLE32(out, quint32(sound.format.bytesForDuration(1000000)));
    appendLE16(out, quint16(sound.format.bytesPerFrame()));
    appendLE16(out, wave->bits);
    out.append("data");
    appendLE32(out, dataSize);
    out.append(sound.samples);
    return out;
}

std::optional<DecodedSound> decode(QByteArrayView bytes)
{
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.sliced(8, 4) != "WAVE")
        return std::nullopt;
    std::optional<QAudioFormat> format;
    for (qsizetype at = 12; at + 8 <= bytes.size();) {
        const QByteArrayView id = bytes.sliced(at, 4);
        const quint32 size = readLE32(bytes, at + 4);
        at += 8;
        if (size > quint64(bytes.size() - at))
            return std::nullopt;
        const QByteArrayView body = bytes.sliced(at, size);
        if (id == "fmt ") {
            format = readFormatChunk(body);
            if (!format)
                return std::nullopt;
        } else if (id == "data") {
            if (!format || body.isEmpty() || body.size() % format->bytesPerFrame() != 0)
                return std::nullopt;
            return DecodedSound{*format, body.toByteArray()};
        }
        at += size + (size & 1); // chunks are padded to even sizes
    }
    return std::nullopt;
}

} // namespace WaveFile
