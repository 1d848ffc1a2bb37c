#include "audioplayer.h"

#include "assets.h"
#include "sound/soundlibrary.h"
#include "sound/soundoutput.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPointer>

namespace {

// A knock that cannot sound this soon after its click no longer belongs to it.
constexpr int lateKnockMs = 250;

// The output and the sounds, made at their first use and ended with the application.
class Sounds : public QObject
{
public:
    static Sounds &instance()
    {
        static QPointer<Sounds> sounds;
        if (!sounds)
            sounds = new Sounds(QCoreApplication::instance());
        return *sounds;
    }

    void prepare(const QString &file)
    {
        if (const DecodedSound *sound = m_library.find(file))
            m_output.prepare(*sound);
        else
            m_prepareWaiting = file;
    }

    void stop()
    {
        m_playWaiting.clear();
        m_output.stop();
    }

    void play(const QString &file)
    {
        if (const DecodedSound *sound = m_library.find(file))
            return m_output.play(*sound, QDeadlineTimer(lateKnockMs));
        m_playWaiting = file;
        m_playLate = QDeadlineTimer(lateKnockMs);
    }

private:
    explicit Sounds(QObject *parent)
        : QObject(parent)
        , m_library(this)
        , m_output(this)
    {
        connect(&m_library, &SoundLibrary::decoded, this, &Sounds::decoded);
    }

    void decoded(const QString &file)
    {
        const DecodedSound *sound = m_library.find(file);
        if (takeWaiting(m_prepareWaiting, file) && sound)
            m_output.prepare(*sound);
        if (takeWaiting(m_playWaiting, file) && sound)
            m_output.play(*sound, m_playLate);
    }

    static bool takeWaiting(QString &waiting, const QString &file)
    {
        if (waiting != file)
            return false;
        waiting.clear();
        return true;
    }

    SoundLibrary m_library;
    SoundOutput m_output;
    QString m_prepareWaiting;
    QString m_playWaiting;
    QDeadlineTimer m_playLate;
};

} // namespace

void AudioPlayer::stop()
{
    Sounds::instance().stop();
}

void AudioPlayer::play(const QString &name)
{
    Sounds::instance().play(Assets::path(name));
}

void AudioPlayer::prepare(const QString &name)
{
    Sounds::instance().prepare(Assets::path(name));
}
