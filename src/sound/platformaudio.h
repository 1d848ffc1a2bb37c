#pragma once

#include <QtGlobal>

// What the sound output does differently per platform, each chosen by measurement.
namespace PlatformAudio {

#ifdef Q_OS_WIN
// Qt's Windows sink stops its WASAPI client once the sound should have played out; the client
// keeps what it has not played yet and plays that first at its next start (under Wine 10 to
// 25 ms of the last knock's tail before each knock). A client never started costs nothing
// while it waits: Qt's sink has no timer then, and the engine no period.
inline constexpr bool oneSoundPerStream = true;
// Qt's Windows backend reports every change of outputs, and listing them opens every device
// to query its formats (several milliseconds a knock under Wine).
inline constexpr bool outputChangesReported = true;
#else
// Qt's PulseAudio sink ticks every 20 ms while open, and an open stream takes the next sound
// at once.
inline constexpr bool oneSoundPerStream = false;
// Qt's PulseAudio backend tells of neither a lost output nor a new default; its list of
// outputs is kept in memory.
inline constexpr bool outputChangesReported = false;
#endif

} // namespace PlatformAudio
