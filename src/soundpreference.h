#pragma once

// Whether the knock is heard: the user's choice, kept between runs. A muted knock still
// counts, pulses, shows its text and reports; only the sound is skipped.
namespace SoundPreference {

bool isMuted();
void setMuted(bool muted);

} // namespace SoundPreference
