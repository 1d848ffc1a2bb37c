#include "sound/wasapioutput.h"

#include <QThread>
#include <QTimer>

#include <audioclient.h>
#include <ksmedia.h>
#include <mmdeviceapi.h>
#include <wrl/client.h>

#include <algorithm>
#include <atomic>
#include <cstring>

using Microsoft::WRL::ComPtr;

namespace {

#ifndef AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY
#define AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY 0x08000000
#endif
// The engine converts the sound into what it mixes in as it plays. Every client joins the
// program's one audio session, whose volume the system's mixer keeps from run to run.
constexpr DWORD streamFlags = AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM | AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY;
constexpr REFERENCE_TIME hundredNsPerMs = 10000;
// How long the end waits for the sound thread; one stuck in the audio service is left behind.
constexpr unsigned long threadEndMs = 1000;

WAVEFORMATEXTENSIBLE waveFormat(const DecodedSound &sound)
{
    WAVEFORMATEXTENSIBLE wave = {};
    wave.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    wave.Format.nChannels = WORD(sound.channels);
    wave.Format.nSamplesPerSec = DWORD(sound.sampleRate);
    wave.Format.wBitsPerSample = WORD(sizeof(float) * 8);
    wave.Format.nBlockAlign = WORD(sound.bytesPerFrame());
    wave.Format.nAvgBytesPerSec = wave.Format.nSamplesPerSec * wave.Format.nBlockAlign;
    wave.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
    wave.Samples.wValidBitsPerSample = wave.Format.wBitsPerSample;
    wave.dwChannelMask = sound.channels == 1 ? SPEAKER_FRONT_CENTER : SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
    wave.SubFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
    return wave;
}

// One client holding the whole sound, not started until played; one started plays once.
struct Client
{
    ComPtr<IAudioClient> audio;
    ComPtr<IAudioRenderClient> render;

    static Client open(IMMDevice *device, const DecodedSound &sound)
    {
        Client client;
        const WAVEFORMATEXTENSIBLE wave = waveFormat(sound);
        UINT32 bufferFrames = 0;
        BYTE *buffer = nullptr;
        const bool written = SUCCEEDED(device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, &client.audio))
                             && SUCCEEDED(client.audio->Initialize(AUDCLNT_SHAREMODE_SHARED, streamFlags,
                                                                   sound.durationMs() * hundredNsPerMs + hundredNsPerMs,
                                                                   0, &wave.Format, nullptr))
                             && SUCCEEDED(client.audio->GetBufferSize(&bufferFrames))
                             && SUCCEEDED(client.audio->GetService(IID_PPV_ARGS(&client.render)))
                             && SUCCEEDED(
                                 client.render->GetBuffer(std::min(bufferFrames, UINT32(sound.frames())), &buffer));
        if (!written)
            return {};
        const UINT32 frames = std::min(bufferFrames, UINT32(sound.frames()));
        std::memcpy(buffer, sound.samples.constData(), size_t(frames) * size_t(sound.bytesPerFrame()));
        return SUCCEEDED(client.render->ReleaseBuffer(frames, 0)) ? client : Client{};
    }
    explicit operator bool() const { return bool(render); }
    // A client whose device has gone says so when asked for its padding; under Wine its
    // Start does not, and would play into nothing.
    bool isAlive() const
    {
        UINT32 padding = 0;
        return SUCCEEDED(audio->GetCurrentPadding(&padding));
    }
    // Frames not played yet; none once the client has failed.
    UINT32 unplayed() const
    {
        UINT32 padding = 0;
        return audio && SUCCEEDED(audio->GetCurrentPadding(&padding)) ? padding : 0;
    }
};

} // namespace

// Tells the engine on the sound thread when the default output changes: a headset plugged in
// or pulled, another chosen in the system's settings.
class DefaultOutputWatch : public IMMNotificationClient
{
public:
    explicit DefaultOutputWatch(QObject *engine)
        : m_engine(engine)
    {
    }
    virtual ~DefaultOutputWatch() = default;

    HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR) override
    {
        if (flow == eRender && role == eConsole)
            QMetaObject::invokeMethod(m_engine, "useDefaultOutput", Qt::QueuedConnection);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override { return S_OK; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **object) override
    {
        if (iid == __uuidof(IUnknown) || iid == __uuidof(IMMNotificationClient)) {
            *object = static_cast<IMMNotificationClient *>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG left = --m_references;
        if (left == 0)
            delete this;
        return left;
    }

private:
    QObject *const m_engine;
    std::atomic<ULONG> m_references{1};
};

// The sound thread's: the device, the client opened ahead and the one sounding.
class WasapiEngine : public QObject
{
    Q_OBJECT
public:
    WasapiEngine()
        : m_playedOut(this)
    {
        m_playedOut.setSingleShot(true);
        connect(&m_playedOut, &QTimer::timeout, this, &WasapiEngine::closeOncePlayed);
    }

    // Its first and last calls on the sound thread.
    void begin()
    {
        m_comReady = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
        if (m_comReady
            && SUCCEEDED(
                CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, IID_PPV_ARGS(&m_devices)))) {
            m_watch = new DefaultOutputWatch(this);
            m_devices->RegisterEndpointNotificationCallback(m_watch);
        }
    }
    void end()
    {
        closeSounding();
        m_ahead = {};
        m_device.Reset();
        if (m_watch) {
            m_devices->UnregisterEndpointNotificationCallback(m_watch);
            m_watch->Release();
        }
        m_devices.Reset();
        if (m_comReady)
            CoUninitialize();
    }

    void prepare(const DecodedSound &sound)
    {
        m_sound = sound;
        if (!m_ahead)
            openAhead();
    }

    void play(const DecodedSound &sound, QDeadlineTimer late)
    {
        closeSounding();
        if (late.hasExpired())
            return;
        if (!m_sound.samples.isSharedWith(sound.samples)) {
            m_sound = sound;
            m_ahead = {};
        }
        if (!startAhead()) {
            // The output went since the client was opened: once more, on the default now.
            useDefaultOutput();
            if (late.hasExpired() || !startAhead())
                return;
        }
        m_cutAt = QDeadlineTimer(m_sound.durationMs() + std::max<qint64>(0, late.remainingTime()));
        m_playedOut.start(int(m_sound.durationMs()));
        openAhead();
    }

    void closeSounding()
    {
        m_playedOut.stop();
        if (m_sounding.audio)
            m_sounding.audio->Stop();
        m_sounding = {};
    }

    Q_INVOKABLE void useDefaultOutput()
    {
        m_ahead = {};
        m_device.Reset();
        openAhead();
    }

private:
    void openAhead()
    {
        if (m_sound.frames() == 0 || !m_devices)
            return;
        if (!m_device && FAILED(m_devices->GetDefaultAudioEndpoint(eRender, eConsole, &m_device)))
            return;
        m_ahead = Client::open(m_device.Get(), m_sound);
    }

    bool startAhead()
    {
        if (!m_ahead)
            openAhead();
        if (!m_ahead || !m_ahead.isAlive() || FAILED(m_ahead.audio->Start())) {
            m_ahead = {};
            return false;
        }
        m_sounding = std::exchange(m_ahead, {});
        return true;
    }

    // The sound has had its time: the client goes once the engine has played all of it, or
    // once it is too late for the rest (an engine that stalled would play it when it woke).
    void closeOncePlayed()
    {
        const UINT32 unplayed = m_sounding.unplayed();
        if (unplayed == 0 || m_cutAt.hasExpired())
            return closeSounding();
        const qint64 unplayedMs = qint64(unplayed) * 1000 / std::max(1, m_sound.sampleRate) + 1;
        m_playedOut.start(int(std::min(unplayedMs, m_cutAt.remainingTime())));
    }

    bool m_comReady = false;
    ComPtr<IMMDeviceEnumerator> m_devices;
    DefaultOutputWatch *m_watch = nullptr;
    ComPtr<IMMDevice> m_device;
    DecodedSound m_sound;
    Client m_ahead;
    Client m_sounding;
    QDeadlineTimer m_cutAt;
    QTimer m_playedOut;
};

WasapiOutput::WasapiOutput(QObject *parent)
    : QObject(parent)
    , m_thread(new QThread)
    , m_engine(new WasapiEngine)
{
    m_thread->setObjectName(QStringLiteral("tockwell sound"));
    m_engine->moveToThread(m_thread);
    // Both emitted on the sound thread itself, the engine's.
    connect(m_thread, &QThread::started, m_engine, &WasapiEngine::begin);
    connect(m_thread, &QThread::finished, m_engine, &WasapiEngine::end);
    connect(m_thread, &QThread::finished, m_engine, &QObject::deleteLater);
    m_thread->start();
}

WasapiOutput::~WasapiOutput()
{
    m_thread->quit();
    // A thread left behind keeps what it uses; the program ends without it.
    if (m_thread->wait(QDeadlineTimer(threadEndMs)))
        delete m_thread;
}

void WasapiOutput::prepare(const DecodedSound &sound)
{
    QMetaObject::invokeMethod(m_engine, [engine = m_engine, sound] { engine->prepare(sound); });
}

void WasapiOutput::stop()
{
    QMetaObject::invokeMethod(m_engine, [engine = m_engine] { engine->closeSounding(); });
}

void WasapiOutput::play(const DecodedSound &sound, QDeadlineTimer late)
{
    QMetaObject::invokeMethod(m_engine, [engine = m_engine, sound, late] { engine->play(sound, late); });
}

#include "wasapioutput.moc"
