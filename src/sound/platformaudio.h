#pragma once

#include "sound/soundvoice.h"

#include <QtGlobal>

#ifdef Q_OS_WIN
#include "sound/wasapivoice.h"
#else
#include "sound/sinkvoice.h"
#endif

// What the sound output does differently per platform, each chosen by measurement.
namespace PlatformAudio {

#ifdef Q_OS_WIN
// Straight into the Windows audio engine: Qt's Windows sink takes 0.7 to 2.6 ms to write a
// knock and start its client under Wine, the same calls made directly 0.7 to 0.9 ms.
inline SoundVoice *newVoice(const QAudioDevice &device, const QAudioFormat &format, QObject *parent)
{
    return new WasapiVoice(device, format, parent);
}
// Qt's Windows backend reports every change of outputs, and listing them opens every device
// to query its formats (several milliseconds a knock under Wine).
inline constexpr bool outputChangesReported = true;
#else
inline SoundVoice *newVoice(const QAudioDevice &device, const QAudioFormat &format, QObject *parent)
{
    return new SinkVoice(device, format, parent);
}
// Qt's PulseAudio backend tells of neither a lost output nor a new default; its list of
// outputs is kept in memory.
inline constexpr bool outputChangesReported = false;
#endif

} // namespace PlatformAudio
