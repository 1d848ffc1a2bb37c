#pragma once

#include <QByteArray>

// A sound held in memory as interleaved 32-bit float samples.
struct DecodedSound
{
    int sampleRate = 0;
    int channels = 0;
    QByteArray samples;

    qsizetype bytesPerFrame() const { return channels * qsizetype(sizeof(float)); }
    qsizetype frames() const { return channels > 0 ? samples.size() / bytesPerFrame() : 0; }
    qint64 durationMs() const { return sampleRate > 0 ? frames() * 1000 / sampleRate : 0; }
};
