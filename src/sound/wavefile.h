#pragma once

#include <QAudioFormat>
#include <QByteArray>
#include <QByteArrayView>

#include <optional>

// A sound held in memory as raw samples.
struct DecodedSound
{
    QAudioFormat format;
    QByteArray samples;
};

// The WAVE container, as the sound decoder hands its result over: canonical RIFF with one
// "fmt " and one "data" chunk, integer PCM (8, 16 or 32 bits) or 32-bit float samples.
namespace WaveFile {

QByteArray encode(const DecodedSound &sound);

// Nothing for anything but a well-formed file in one of the formats above.
std::optional<DecodedSound> decode(QByteArrayView bytes);

} // namespace WaveFile
