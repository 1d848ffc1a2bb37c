#pragma once

#include "sound/soundvoice.h"

#include <QDeadlineTimer>
#include <QtGlobal>

#ifdef Q_OS_WIN
#include "sound/knocktrigger.h"
#include "sound/wasapivoice.h"
#else
#include "sound/sinkvoice.h"
#endif

// What the sound output does differently per platform, each chosen by measurement.
namespace PlatformAudio {

#ifdef Q_OS_WIN
// A click starts the stream opened ahead from the trigger's thread, woken in microseconds:
// handing the knock to the sound thread through its event loop took 6 to 8 ms under Wine on
// a busy machine.
using VoiceStarter = KnockTrigger;
// Straight into the Windows audio engine: Qt's Windows sink takes 0.7 to 2.6 ms to write a
// knock and start its client under Wine, the same calls made directly 0.7 to 0.9 ms.
inline SoundVoice *newVoice(const QAudioDevice &device, const QAudioFormat &format, VoiceStarter *starter,
                            QObject *parent)
{
    return new WasapiVoice(device, format, starter, parent);
}
// Qt's Windows backend reports every change of outputs, and listing them opens every device
// to query its formats (several milliseconds a knock under Wine).
inline constexpr bool outputChangesReported = true;
#else
// Qt's audio sink is used on its own thread only: the sound thread plays every knock, woken
// through its event loop within a millisecond.
class VoiceStarter
{
public:
    bool fire(QDeadlineTimer) { return false; }
};
inline SoundVoice *newVoice(const QAudioDevice &device, const QAudioFormat &format, VoiceStarter *, QObject *parent)
{
    return new SinkVoice(device, format, parent);
}
// Qt's PulseAudio backend tells of neither a lost output nor a new default; its list of
// outputs is kept in memory.
inline constexpr bool outputChangesReported = false;
#endif

} // namespace PlatformAudio
