#pragma once

#include <QAudioFormat>
#include <QByteArray>

// A sound held in memory as raw samples.
struct DecodedSound
{
    QAudioFormat format;
    QByteArray samples;
};
