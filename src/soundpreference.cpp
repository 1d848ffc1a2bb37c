#include "soundpreference.h"

#include <QSettings>

#include <optional>

namespace {

const QString mutedKey = QStringLiteral("sound/muted");

// Read once: a knock must not wait for the settings file.
std::optional<bool> &cachedMuted()
{
    static std::optional<bool> muted;
    return muted;
}

} // namespace

namespace SoundPreference {

bool isMuted()
{
    if (!cachedMuted())
        cachedMuted() = QSettings().value(mutedKey, false).toBool();
    return *cachedMuted();
}

void setMuted(bool muted)
{
    cachedMuted() = muted;
    QSettings().setValue(mutedKey, muted);
}

} // namespace SoundPreference
