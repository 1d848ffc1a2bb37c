#pragma once

#include "sound/wavefile.h"

#include <QAudioFormat>

#include <optional>

// The sound in the output device's own channel count and sample type, when only those differ
// from it (a mono sound is heard on every channel). A sink opened in the device's own format
// plays the samples as they are; any other format goes through a resampler, which on Windows
// is a Media Foundation object that costs time at every start (and that Wine lacks). Nothing
// when the sample rates differ, or for a downmix: the sink converts those itself.
std::optional<DecodedSound> inDeviceFormat(const DecodedSound &sound, const QAudioFormat &device);
