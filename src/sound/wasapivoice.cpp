#include "sound/wasapivoice.h"

#include "sound/knocktrigger.h"

#include <ksmedia.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

using Microsoft::WRL::ComPtr;

namespace {

#ifndef AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY
#define AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY 0x08000000
#endif
// The engine converts the sound into what it mixes in as it plays. Every client joins the
// program's one audio session, whose volume the system's mixer keeps from run to run.
constexpr DWORD streamFlags = AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM | AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY;
constexpr REFERENCE_TIME hundredNsPerUs = 10;

DWORD speakers(int channels)
{
    switch (channels) {
    case 1:
        return SPEAKER_FRONT_CENTER;
    case 2:
        return SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
    default:
        return 0;
    }
}

WAVEFORMATEXTENSIBLE waveFormat(const QAudioFormat &format)
{
    WAVEFORMATEXTENSIBLE wave = {};
    wave.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    wave.Format.nChannels = WORD(format.channelCount());
    wave.Format.nSamplesPerSec = DWORD(format.sampleRate());
    wave.Format.wBitsPerSample = WORD(format.bytesPerSample() * 8);
    wave.Format.nBlockAlign = WORD(format.bytesPerFrame());
    wave.Format.nAvgBytesPerSec = wave.Format.nSamplesPerSec * wave.Format.nBlockAlign;
    wave.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
    wave.Samples.wValidBitsPerSample = wave.Format.wBitsPerSample;
    wave.dwChannelMask = speakers(format.channelCount());
    wave.SubFormat = format.sampleFormat() == QAudioFormat::Float ? KSDATAFORMAT_SUBTYPE_IEEE_FLOAT
                                                                  : KSDATAFORMAT_SUBTYPE_PCM;
    return wave;
}

} // namespace

WasapiVoice::WasapiVoice(const QAudioDevice &device, const QAudioFormat &format, KnockTrigger *trigger, QObject *parent)
    : SoundVoice(parent)
    , m_deviceId(QString::fromUtf8(device.id()))
    , m_format(format)
    , m_trigger(trigger)
    // As Qt's own audio objects on this thread do.
    , m_comReady(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
    , m_playing(this)
{
    m_playing.setSingleShot(true);
    connect(&m_playing, &QTimer::timeout, this, &WasapiVoice::closeOncePlayed);
}

WasapiVoice::~WasapiVoice()
{
    close();
    m_device.Reset();
    if (m_comReady)
        CoUninitialize();
}

QAudioFormat WasapiVoice::format() const
{
    return m_format;
}

bool WasapiVoice::isOpen() const
{
    return m_client;
}

bool WasapiVoice::isFree() const
{
    return !m_started;
}

bool WasapiVoice::isReady() const
{
    return isOpen() && !m_started;
}

bool WasapiVoice::costsNothingOpen() const
{
    return isReady();
}

// Opened ahead, the next knock waits for nothing but the client's start: the trigger makes it
// at the click, on its own thread.
void WasapiVoice::open(const QByteArray &sound)
{
    close();
    if (!writeAhead(sound))
        return close();
    m_armedTicket = m_trigger->arm([client = m_client] { client->Start(); });
}

// A new client with the whole sound in its buffer, not started.
bool WasapiVoice::writeAhead(const QByteArray &sound)
{
    if (!m_comReady || !initialize(sound.size()))
        return false;
    const UINT32 frames = std::min(m_bufferFrames, UINT32(m_format.framesForBytes(qint32(sound.size()))));
    BYTE *buffer = nullptr;
    if (FAILED(m_render->GetBuffer(frames, &buffer)))
        return false;
    std::memcpy(buffer, sound.constData(), size_t(m_format.bytesForFrames(frames)));
    if (FAILED(m_render->ReleaseBuffer(frames, 0)))
        return false;
    m_written = sound;
    m_writtenFrames = frames;
    return true;
}

// The device is found by the id Qt's Windows backend gives it, the endpoint's own.
bool WasapiVoice::initialize(qsizetype soundBytes)
{
    if (!m_device) {
        ComPtr<IMMDeviceEnumerator> devices;
        if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, IID_PPV_ARGS(&devices)))
            || FAILED(devices->GetDevice(m_deviceId.toStdWString().c_str(), &m_device)))
            return false;
    }
    const WAVEFORMATEXTENSIBLE wave = waveFormat(m_format);
    const REFERENCE_TIME duration = m_format.durationForBytes(qint32(soundBytes)) * hundredNsPerUs;
    return SUCCEEDED(m_device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, &m_client))
           && SUCCEEDED(m_client->Initialize(AUDCLNT_SHAREMODE_SHARED, streamFlags, duration, 0, &wave.Format, nullptr))
           && SUCCEEDED(m_client->GetBufferSize(&m_bufferFrames))
           && SUCCEEDED(m_client->GetService(IID_PPV_ARGS(&m_render)));
}

void WasapiVoice::playSamples(const QByteArray &samples, QDeadlineTimer late)
{
    if (m_armedTicket && !m_trigger->disarm(std::exchange(m_armedTicket, 0))) {
        m_started = true; // by the click, already
        if (samples.isSharedWith(m_written))
            return noteStarted(late);
    }
    // A started client, or one holding another sound, makes way for a new one.
    if (!isReady() || !samples.isSharedWith(m_written)) {
        close();
        if (!writeAhead(samples))
            return close();
    }
    if (late.hasExpired() || FAILED(m_client->Start()))
        return close();
    m_started = true;
    noteStarted(late);
}

void WasapiVoice::noteStarted(QDeadlineTimer late)
{
    const qint64 lengthMs = m_format.durationForFrames(qint32(m_writtenFrames)) / 1000;
    // An engine that has stopped playing would play it whenever it comes back.
    m_cutAt = QDeadlineTimer(lengthMs + std::max<qint64>(0, late.remainingTime()));
    m_playing.start(int(lengthMs));
}

// The sound has had its time: the client goes once the engine has played all of it, or
// once it is too late for the rest.
void WasapiVoice::closeOncePlayed()
{
    UINT32 unplayed = 0;
    if (m_cutAt.hasExpired() || FAILED(m_client->GetCurrentPadding(&unplayed)) || unplayed == 0)
        return close();
    const qint64 unplayedMs = m_format.durationForFrames(qint32(unplayed)) / 1000 + 1;
    m_playing.start(int(std::min(unplayedMs, m_cutAt.remainingTime())));
}

void WasapiVoice::closeStream()
{
    m_playing.stop();
    if (m_armedTicket && !m_trigger->disarm(std::exchange(m_armedTicket, 0)))
        m_started = true; // by a click, a moment ago
    if (m_client && m_started)
        m_client->Stop();
    m_render.Reset();
    m_client.Reset();
    m_written = {};
    m_started = false;
}
