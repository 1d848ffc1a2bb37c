#pragma once

#include "sound/decodedsound.h"

#include <QAudioFormat>

class QAudioDevice;

#include <optional>

// The sound in the output device's own channel count and sample type, when only those differ
// from it (a mono sound is heard on every channel). A sink opened in the device's own format
// plays the samples as they are; any other format goes through a resampler, which on Windows
// is a Media Foundation object that costs time at every start (and that Wine lacks). Nothing
// when the sample rates differ, or for a downmix: the sink converts those itself.
std::optional<DecodedSound> inDeviceFormat(const DecodedSound &sound, const QAudioFormat &device);

// The format the device mixes in. Qt names 16-bit samples as preferred, but shared-mode
// mixers (Windows' always) work in 32-bit float: float it is, where the device takes it.
QAudioFormat mixFormat(const QAudioDevice &device);
