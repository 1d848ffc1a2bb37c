#pragma once
// The bare audio path of the knock clients: the knock decoded as the program decodes it, and
// written on demand into a WASAPI client in shared mode, event-driven, with the smallest
// period the engine grants, by a thread of its own that a knock wakes with one event.

#include <windows.h>

#include <string>
#include <vector>

struct Sound
{
    std::vector<float> samples; // interleaved
    long rate = 0;
    int channels = 0;
};

// As the program's decoder does: the whole file, 32-bit float at its own rate and channels.
bool decode(const char *path, Sound *sound);

struct Client;
struct IMMDevice;

// The knock written on demand into a client: the one running for good, or with `ahead` each
// knock's own, opened before it.
class KnockStream
{
public:
    explicit KnockStream(bool ahead)
        : m_ahead(ahead)
    {
    }
    bool open(const Sound &sound, std::string *why);
    void knock() { SetEvent(m_knock); }

private:
    Client *connect(std::string *why);
    bool initialize(Client *client, std::string *why);
    static DWORD WINAPI run(void *self);
    void render();
    void startNext();
    void write();
    void releasePlayedOut();

    const bool m_ahead;
    IMMDevice *m_device = nullptr;
    WAVEFORMATEX *m_format = nullptr;
    HANDLE m_knock = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    Client *m_playing = nullptr; // the client the knock is written into
    Client *m_next = nullptr;    // with `ahead`: opened, not started
    std::vector<float> m_samples;
    size_t m_frames = 0;
    size_t m_at = 0;     // next frame to write; m_frames when nothing is playing
    bool m_told = false; // what the engine granted goes to stderr once
};
