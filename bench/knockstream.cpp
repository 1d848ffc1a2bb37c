/*
 * Decodes an MP3 into float samples and plays them on demand through WASAPI. open() connects a
 * first client, converts the sound to the mix format's channels and, as its last step, starts the
 * thread that runs render(). From then on that thread does the writing and swaps the clients,
 * while a knock only sets an event. The cursor m_at ties it together: a knock sets it to 0,
 * write() moves it on, and m_frames means nothing is left to write. With m_ahead a client moves
 * from m_next to m_playing and is deleted once played out or cut.
 */
#include "knockstream.h"

#include <audioclient.h>
#include <avrt.h>
#include <ksmedia.h>
#include <mmdeviceapi.h>
#include <mpg123.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

// As the program's decoder does: the whole stream fed from memory, 32-bit float at its own
// rate and channel count.
bool decode(const char *path, Sound *sound)
{
    std::ifstream file(path, std::ios::binary);
    const std::vector<unsigned char> mp3{std::istreambuf_iterator<char>(file), {}};
    int status = MPG123_OK;
    mpg123_handle *handle = mpg123_new(nullptr, &status);
    if (!handle || mp3.empty())
        return false;
    mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    // Clears the accepted formats, so that the loop below leaves 32-bit float as the one encoding
    // on offer; the read buffer relies on that.
    mpg123_format_none(handle);
    const long *rates = nullptr;
    size_t rateCount = 0;
    mpg123_rates(&rates, &rateCount);
    for (size_t i = 0; i < rateCount; ++i)
        mpg123_format(handle, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
    mpg123_open_feed(handle);
    mpg123_feed(handle, mp3.data(), mp3.size());
    float buffer[4096];
    // A new format may be reported with no samples, so it must not end the loop. Nothing more is
    // fed, so running out of input is the normal end; samples that come with the last status are
    // kept, as they are appended before the break.
    for (;;) {
        size_t done = 0;
        status = mpg123_read(handle, buffer, sizeof buffer, &done);
        if (status == MPG123_NEW_FORMAT) {
            int encoding = 0;
            mpg123_getformat(handle, &sound->rate, &sound->channels, &encoding);
        }
        sound->samples.insert(sound->samples.end(), buffer, buffer + done / sizeof(float));
        if (status != MPG123_OK && status != MPG123_NEW_FORMAT)
            break;
    }
    mpg123_delete(handle);
    // The rate stays 0 unless the decoder reported a format, so input without a decodable stream
    // fails here.
    return sound->rate > 0 && !sound->samples.empty();
}

namespace {

bool isFloat32(const WAVEFORMATEX *format)
{
    if (format->wBitsPerSample != 32)
        return false;
    if (format->wFormatTag == WAVE_FORMAT_IEEE_FLOAT)
        return true;
    // The longer struct may be read only once the tag says extensible, so the order of these two
    // tests matters.
    return format->wFormatTag == WAVE_FORMAT_EXTENSIBLE
           && reinterpret_cast<const WAVEFORMATEXTENSIBLE *>(format)->SubFormat == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
}

// The sound in the mix format's channels, as the program converts it (a mono sound on every
// channel). The engine then takes the samples as they are.
std::vector<float> inMixChannels(const Sound &sound, int channels)
{
    // Surplus output channels repeat the sound's last one: stereo into 6 channels gives sources 0,
    // 1, 1, 1, 1, 1. Stereo into one channel keeps just the first.
    const size_t frames = sound.samples.size() / sound.channels;
    std::vector<float> out(frames * channels);
    for (size_t frame = 0; frame < frames; ++frame)
        for (int channel = 0; channel < channels; ++channel)
            out[frame * channels + channel] =
                sound.samples[frame * sound.channels + std::min(channel, sound.channels - 1)];
    return out;
}

// Returns true on failure, so calls chained with || stop at the first that fails, and *why names
// it.
bool failed(HRESULT result, const char *what, std::string *why)
{
    if (SUCCEEDED(result))
        return false;
    char text[128];
    std::snprintf(text, sizeof text, "%s failed: 0x%08lx", what, static_cast<unsigned long>(result));
    *why = text;
    return true;
}

} // namespace

// One shared-mode client on the default output, event-driven, with the smallest period.
struct Client
{
    IAudioClient *audio = nullptr;
    IAudioRenderClient *render = nullptr;
    HANDLE ready = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    UINT32 bufferFrames = 0;

    // Also has to cope with a half-built client, since connect() deletes one at whichever step
    // failed.
    ~Client()
    {
        if (audio) {
            audio->Stop();
            audio->Release();
        }
        if (render)
            render->Release();
        CloseHandle(ready);
    }
};

bool KnockStream::open(const Sound &sound, std::string *why)
{
    IMMDeviceEnumerator *devices = nullptr;
    if (failed(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, IID_PPV_ARGS(&devices)),
               "MMDeviceEnumerator", why)
        || failed(devices->GetDefaultAudioEndpoint(eRender, eConsole, &m_device), "GetDefaultAudioEndpoint", why))
        return false;
    Client *first = connect(why);
    if (!first)
        return false;
    // Nothing here resamples, and write() copies raw floats: a 44100 Hz sound on a 48000 Hz mix is
    // refused. A differing channel count is fine, as it is converted next.
    if (!isFloat32(m_format) || long(m_format->nSamplesPerSec) != sound.rate) {
        *why = "the mix format is not 32-bit float at the sound's rate";
        return false;
    }
    m_samples = inMixChannels(sound, m_format->nChannels);
    m_frames = m_at = m_samples.size() / m_format->nChannels;
    if (m_ahead) {
        m_next = first;
    } else {
        m_playing = first;
        if (failed(m_playing->audio->Start(), "Start", why))
            return false;
    }
    // Started last, because the thread reads the members set above without a lock.
    CreateThread(nullptr, 0, &KnockStream::run, this, 0, nullptr);
    return true;
}

// The first call fetches m_format and later ones reuse it, so m_samples keeps matching every later
// client. A client must be initialized before its event, buffer size and render service can be set
// or asked for.
Client *KnockStream::connect(std::string *why)
{
    auto *client = new Client;
    if (failed(m_device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr,
                                  reinterpret_cast<void **>(&client->audio)),
               "Activate", why)
        || (!m_format && failed(client->audio->GetMixFormat(&m_format), "GetMixFormat", why))
        || !initialize(client, why) || failed(client->audio->SetEventHandle(client->ready), "SetEventHandle", why)
        || failed(client->audio->GetBufferSize(&client->bufferFrames), "GetBufferSize", why)
        || failed(client->audio->GetService(IID_PPV_ARGS(&client->render)), "GetService", why)) {
        delete client;
        return nullptr;
    }
    if (!m_told)
        std::fprintf(stderr, "knockclient: buffer %u frames; %lu Hz, %u channels, float; %s\n", client->bufferFrames,
                     m_format->nSamplesPerSec, m_format->nChannels,
                     m_ahead ? "each knock into a stream opened ahead" : "one stream running for good");
    m_told = true;
    return client;
}

// The smallest period: IAudioClient3's where the engine has it, else the device's minimum.
bool KnockStream::initialize(Client *client, std::string *why)
{
    IAudioClient3 *client3 = nullptr;
    HRESULT result = client->audio->QueryInterface(IID_PPV_ARGS(&client3));
    if (SUCCEEDED(result)) {
        UINT32 standard = 0, fundamental = 0, smallest = 0, largest = 0;
        result = client3->GetSharedModeEnginePeriod(m_format, &standard, &fundamental, &smallest, &largest);
        if (SUCCEEDED(result))
            result = client3->InitializeSharedAudioStream(AUDCLNT_STREAMFLAGS_EVENTCALLBACK, smallest, m_format,
                                                          nullptr);
        client3->Release();
        if (SUCCEEDED(result)) {
            if (!m_told)
                std::fprintf(stderr, "knockclient: IAudioClient3, period %u frames (default %u, fundamental %u)\n",
                             smallest, standard, fundamental);
            return true;
        }
    }
    // Reached when IAudioClient3 is absent or refused the request; result still holds that failure
    // for the message below.
    REFERENCE_TIME standard = 0, smallest = 0;
    if (failed(client->audio->GetDevicePeriod(&standard, &smallest), "GetDevicePeriod", why)
        || failed(client->audio->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK, smallest, 0,
                                            m_format, nullptr),
                  "Initialize", why))
        return false;
    // REFERENCE_TIME counts 100 ns units, so 30000 / 1e4 prints as 3.00 ms.
    if (!m_told)
        std::fprintf(stderr,
                     "knockclient: no IAudioClient3 period (0x%08lx); IAudioClient, buffer asked: the minimum period, "
                     "%.2f ms (default %.2f ms)\n",
                     static_cast<unsigned long>(result), smallest / 1e4, standard / 1e4);
    return true;
}

DWORD WINAPI KnockStream::run(void *self)
{
    // COM is set up per thread, and startNext() connects new clients on this one.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    DWORD task = 0;
    AvSetMmThreadCharacteristicsW(L"Pro Audio", &task);
    static_cast<KnockStream *>(self)->render();
    return 0;
}

// A knock starts the sound over and is written at once; each period's event writes on while
// there is more of it.
void KnockStream::render()
{
    for (;;) {
        // Without a playing client the second slot is a filler and the count is 1, so the thread
        // sleeps until a knock. If both events are set, the lower index wins and the knock goes
        // first.
        const HANDLE events[] = {m_knock, m_playing ? m_playing->ready : m_knock};
        if (WaitForMultipleObjects(m_playing ? 2 : 1, events, FALSE, INFINITE) == WAIT_OBJECT_0) {
            m_at = 0;
            if (m_ahead) {
                // This has already filled the new client's buffer, hence the continue past the
                // write below.
                startNext();
                continue;
            }
        }
        if (m_playing && m_at < m_frames)
            write();
        else if (m_ahead)
            releasePlayedOut();
    }
}

// The knock into the stream opened ahead, started; then the last one cut and the next opened.
void KnockStream::startNext()
{
    Client *last = m_playing;
    m_playing = m_next;
    // Filled before Start, so the stream's first period already carries sound. The slower work,
    // releasing the old client and connecting another, waits until the knock is on its way. On the
    // first knock last is null and the delete does nothing.
    write();
    m_playing->audio->Start();
    delete last;
    std::string why;
    if (!(m_next = connect(&why))) {
        std::fprintf(stderr, "knockclient: %s\n", why.c_str());
        ExitProcess(1);
    }
}

void KnockStream::write()
{
    UINT32 padding = 0;
    BYTE *data = nullptr;
    if (FAILED(m_playing->audio->GetCurrentPadding(&padding)))
        return;
    // Writes what fits or what is left, whichever is less: a buffer of 1056 frames with 480 queued
    // and 300 to go takes min(576, 300) = 300. Queued frames are not withdrawn, so in a running
    // stream a new knock follows them. A failed call leaves m_at alone, and the next event tries
    // the same frames again.
    const UINT32 frames = UINT32(std::min<size_t>(m_playing->bufferFrames - padding, m_frames - m_at));
    if (frames == 0 || FAILED(m_playing->render->GetBuffer(frames, &data)))
        return;
    const size_t channels = m_format->nChannels;
    std::memcpy(data, m_samples.data() + m_at * channels, frames * channels * sizeof(float));
    m_playing->render->ReleaseBuffer(frames, 0);
    m_at += frames;
}

// Needs a playing client whose sound is fully written; only then does an empty buffer mean the end
// and not a late write.
void KnockStream::releasePlayedOut()
{
    UINT32 padding = 0;
    if (SUCCEEDED(m_playing->audio->GetCurrentPadding(&padding)) && padding == 0) {
        delete m_playing;
        m_playing = nullptr;
    }
}
