#include "sound/soundlibrary.h"

#include "sound/mp3decoder.h"
#include "worker.h"

#include <QFile>

namespace {

std::optional<DecodedSound> decodeFile(const QString &path)
{
    QString error;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        if (std::optional<DecodedSound> sound = Mp3Decoder::decode(file.readAll(), &error))
            return sound;
    } else {
        error = file.errorString();
    }
    qWarning("tockwell: cannot play the sound %s, the knock stays silent: %s", qPrintable(path), qPrintable(error));
    return std::nullopt;
}

} // namespace

const DecodedSound *SoundLibrary::find(const QString &file)
{
    auto it = m_sounds.find(file);
    if (it != m_sounds.end())
        return it->has_value() ? &**it : nullptr;
    m_sounds.insert(file, std::nullopt);
    onWorker([file] { return decodeFile(file); }).then(this, [this, file](std::optional<DecodedSound> sound) {
        m_sounds[file] = std::move(sound);
        Q_EMIT decoded(file);
    });
    return nullptr;
}
