#include "sound/soundvoice.h"

void SoundVoice::play(const QByteArray &samples, QDeadlineTimer late)
{
    m_cutPending = false; // the new sound is not the one to cut
    playSamples(samples, late);
}

void SoundVoice::close()
{
    m_cutPending = false;
    closeStream();
}

void SoundVoice::cutSoon()
{
    m_cutPending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_cutPending)
                close();
        },
        Qt::QueuedConnection);
}
