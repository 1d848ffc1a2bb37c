#include "sound/sinkplayer.h"

#include "sound/deviceformat.h"

#include <QAudioFormat>
#include <QMediaDevices>

#include <algorithm>

namespace {

// One stream sounding, one open and free for the next play, and one being cut meanwhile.
constexpr qsizetype maxVoices = 3;
// How long the streams stay open after the last sound: a person clicking along at a steady
// pace never waits for a new one.
constexpr int quietMs = 1000;

} // namespace

SinkPlayer::SinkPlayer(PlatformAudio::VoiceStarter *starter, QObject *parent)
    : QObject(parent)
    , m_starter(starter)
    , m_closeWhenQuiet(this)
{
    m_closeWhenQuiet.setSingleShot(true);
    connect(&m_closeWhenQuiet, &QTimer::timeout, this, &SinkPlayer::closeIdleVoices);
}

SinkPlayer::~SinkPlayer()
{
    closeVoices();
}

void SinkPlayer::prepare(const QString &file)
{
    // The first stream costs several milliseconds more than the later ones: opened here, not
    // at the first click.
    if (const DecodedSound *sound = inMixFormat(file)) {
        keepFreeVoice(sound->format, sound->samples);
        m_closeWhenQuiet.start(quietMs);
    }
}

void SinkPlayer::stop()
{
    for (SoundVoice *voice : std::as_const(m_voices))
        if (voice->isOpen() && !voice->isFree())
            voice->cutSoon();
}

void SinkPlayer::play(const QString &file, QDeadlineTimer late)
{
    const DecodedSound *sound = inMixFormat(file);
    if (!sound)
        return;
    SoundVoice *voice = voiceFor(sound->format);
    voice->play(sound->samples, late);
    if (!voice->isOpen())
        return;
    const qint64 lengthMs = sound->format.durationForBytes(sound->samples.size()) / 1000;
    m_closeWhenQuiet.start(int(lengthMs) + quietMs);
    // After the plays already asked for: a play waiting behind an opening stream is late.
    QMetaObject::invokeMethod(
        this, [this, format = sound->format, samples = sound->samples] { keepFreeVoice(format, samples); },
        Qt::QueuedConnection);
}

QAudioDevice SinkPlayer::output()
{
    if (!m_devices) {
        m_devices = new QMediaDevices(this);
        connect(m_devices, &QMediaDevices::audioOutputsChanged, this,
                [this] { useOutput(QMediaDevices::defaultAudioOutput()); });
    }
    // Where the backend does not tell, an output that has gone is noticed here, before a sink
    // restarted on it waits for it for ever.
    if (m_device.isNull()
        || (!PlatformAudio::outputChangesReported && !QMediaDevices::audioOutputs().contains(m_device)))
        useOutput(QMediaDevices::defaultAudioOutput());
    return m_device;
}

// A sink keeps the device it was made for: a new output gets new streams.
void SinkPlayer::useOutput(const QAudioDevice &device)
{
    if (device == m_device)
        return;
    dropVoices();
    m_inMixFormat.clear();
    m_device = device;
}

const DecodedSound *SinkPlayer::inMixFormat(const QString &file)
{
    const QAudioDevice device = output();
    if (device.isNull())
        return nullptr;
    auto it = m_inMixFormat.find(file);
    if (it == m_inMixFormat.end()) {
        const DecodedSound *decoded = m_library.find(file);
        if (!decoded)
            return nullptr;
        it = m_inMixFormat.insert(file, inDeviceFormat(*decoded, mixFormat(device)).value_or(*decoded));
    }
    return &*it;
}

// A ready stream plays at once; a silent one (closed, or done with its sound) is opened
// first; one still sounding (a play without a stop before it) is cut only when there is no
// other.
SoundVoice *SinkPlayer::voiceFor(const QAudioFormat &format)
{
    if (!m_voices.isEmpty() && m_voices.first()->format() != format)
        dropVoices();
    if (auto it = std::ranges::find_if(m_voices, &SoundVoice::isReady); it != m_voices.end())
        return *it;
    if (auto it = std::ranges::find_if(m_voices, &SoundVoice::isFree); it != m_voices.end())
        return *it;
    if (m_voices.size() < maxVoices)
        return m_voices.emplace_back(PlatformAudio::newVoice(m_device, format, m_starter, this));
    return m_voices.first();
}

void SinkPlayer::keepFreeVoice(const QAudioFormat &format, const QByteArray &sound)
{
    SoundVoice *voice = voiceFor(format);
    if (!voice->isReady() && voice->isFree())
        voice->open(sound);
}

// Idle costs nothing: every stream closes but one that costs nothing while it waits.
void SinkPlayer::closeIdleVoices()
{
    m_closeWhenQuiet.stop();
    for (SoundVoice *voice : std::as_const(m_voices))
        if (!voice->costsNothingOpen())
            voice->close();
}

void SinkPlayer::closeVoices()
{
    m_closeWhenQuiet.stop();
    for (SoundVoice *voice : std::as_const(m_voices))
        voice->close();
}

void SinkPlayer::dropVoices()
{
    closeVoices();
    qDeleteAll(m_voices);
    m_voices.clear();
}
