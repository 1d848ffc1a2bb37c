#include "sound/pulseoutput.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>

#include <pulse/pulseaudio.h>

#include <chrono>

namespace {

// A play the server has not taken by then would sound late, whenever it woke up.
constexpr std::chrono::milliseconds answerWithin{250};
// The stream is corked this long after its sound has played out.
constexpr std::chrono::milliseconds corkAfter{100};
// Asking for a short latency makes PipeWire pick a short period; the whole sound is written at
// once all the same.
constexpr pa_usec_t targetLatencyUs = 20000;

class Lock
{
public:
    explicit Lock(pa_threaded_mainloop *loop)
        : m_loop(loop)
    {
        pa_threaded_mainloop_lock(m_loop);
    }
    ~Lock() { pa_threaded_mainloop_unlock(m_loop); }
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;

private:
    pa_threaded_mainloop *m_loop;
};

void release(pa_operation *operation)
{
    if (operation)
        pa_operation_unref(operation);
}

bool isReady(pa_context *context)
{
    return context && pa_context_get_state(context) == PA_CONTEXT_READY;
}

bool isReady(pa_stream *stream)
{
    return stream && pa_stream_get_state(stream) == PA_STREAM_READY;
}

// The folder of the server's socket, where a restarted server makes it anew.
QString socketFolder(const char *server)
{
    QString path = QString::fromLocal8Bit(server ? server : "");
    if (path.startsWith(QLatin1String("unix:")))
        path.remove(0, 5);
    return QDir::isAbsolutePath(path) ? QFileInfo(path).absolutePath() : QString();
}

pa_threaded_mainloop *startedLoop()
{
    pa_threaded_mainloop *loop = pa_threaded_mainloop_new();
    if (!loop)
        qFatal("tockwell: out of memory for the sound client");
    pa_threaded_mainloop_set_name(loop, "tockwell sound");
    if (pa_threaded_mainloop_start(loop) < 0)
        qWarning("tockwell: the sound client's thread did not start, the knock stays silent");
    return loop;
}

} // namespace

PulseOutput::PulseOutput(QObject *parent)
    : QObject(parent)
    , m_loop(startedLoop())
{
}

PulseOutput::~PulseOutput()
{
    {
        Lock lock(m_loop);
        dropServer();
    }
    pa_threaded_mainloop_stop(m_loop);
    pa_threaded_mainloop_free(m_loop);
}

void PulseOutput::prepare(const DecodedSound &sound)
{
    Lock lock(m_loop);
    useSound(sound);
    connectToServer();
}

void PulseOutput::stop()
{
    Lock lock(m_loop);
    m_playWaiting = false;
    if (isReady(m_stream))
        release(pa_stream_flush(m_stream, nullptr, nullptr));
}

void PulseOutput::play(const DecodedSound &sound, QDeadlineTimer late)
{
    Lock lock(m_loop);
    useSound(sound);
    if (isReady(m_stream))
        return startSound();
    m_playWaiting = true;
    m_playLate = late;
    connectToServer();
    if (isReady(m_context) && !m_stream)
        openStream();
}

// A stream plays one format: another sound format gets a stream of its own.
void PulseOutput::useSound(const DecodedSound &sound)
{
    const bool sameFormat = sound.sampleRate == m_sound.sampleRate && sound.channels == m_sound.channels;
    m_sound = sound;
    if (!sameFormat && m_stream) {
        dropStream();
        openStream();
    }
}

void PulseOutput::connectToServer()
{
    if (m_context)
        return;
    pa_proplist *properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "tockwell");
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ICON_NAME, "tockwell");
    m_context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(m_loop), "Tockwell", properties);
    pa_proplist_free(properties);
    if (!m_context)
        return;
    pa_context_set_state_callback(m_context, &PulseOutput::contextChanged, this);
    // A toy does not start a sound server of its own.
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        dropServer();
}

void PulseOutput::dropServer()
{
    dropStream();
    if (!m_context)
        return;
    pa_context_set_state_callback(m_context, nullptr, nullptr);
    pa_context_disconnect(m_context);
    pa_context_unref(std::exchange(m_context, nullptr));
}

// Connected to no output in particular: the server moves it to each new default.
void PulseOutput::openStream()
{
    if (!isReady(m_context) || m_sound.frames() == 0)
        return;
    const pa_sample_spec sampleFormat{PA_SAMPLE_FLOAT32LE, uint32_t(m_sound.sampleRate), uint8_t(m_sound.channels)};
    m_stream = pa_stream_new(m_context, "Knock", &sampleFormat, nullptr);
    if (!m_stream)
        return;
    m_streamWasReady = false;
    pa_stream_set_state_callback(m_stream, &PulseOutput::streamChanged, this);
    const uint32_t serverDefault = uint32_t(-1);
    const pa_buffer_attr buffer{serverDefault, uint32_t(pa_usec_to_bytes(targetLatencyUs, &sampleFormat)),
                                serverDefault, serverDefault, serverDefault};
    const auto flags = pa_stream_flags_t(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_playback(m_stream, nullptr, &buffer, flags, nullptr, nullptr) < 0)
        dropStream();
}

void PulseOutput::dropStream()
{
    m_playWaiting = false;
    m_unanswered.clear();
    if (!m_stream)
        return;
    pa_stream_set_state_callback(m_stream, nullptr, nullptr);
    pa_stream_disconnect(m_stream);
    pa_stream_unref(std::exchange(m_stream, nullptr));
}

// What the stream still holds is cut, and the sound starts at once.
void PulseOutput::startSound()
{
    m_playWaiting = false;
    release(pa_stream_flush(m_stream, nullptr, nullptr));
    if (pa_stream_write(m_stream, m_sound.samples.constData(), size_t(m_sound.samples.size()), nullptr, 0,
                        PA_SEEK_RELATIVE)
        < 0)
        return;
    release(pa_stream_cork(m_stream, 0, &PulseOutput::playAnswered, this));
    m_unanswered.push_back(std::chrono::steady_clock::now());
    const quint64 play = ++m_plays;
    const auto playedOut = std::chrono::milliseconds(m_sound.durationMs()) + corkAfter;
    // The timers belong to the window's thread, whichever thread started the sound.
    QMetaObject::invokeMethod(
        this,
        [this, play, playedOut] {
            QTimer::singleShot(answerWithin, this, [this] {
                Lock lock(m_loop);
                giveUpUnlessAnswered();
            });
            QTimer::singleShot(playedOut, this, [this, play] {
                Lock lock(m_loop);
                corkIfQuiet(play);
            });
        },
        Qt::QueuedConnection);
}

void PulseOutput::corkIfQuiet(quint64 play)
{
    if (play == m_plays && isReady(m_stream))
        release(pa_stream_cork(m_stream, 1, nullptr, nullptr));
}

// The server took no play for too long: it has stopped answering. Its connection goes, so
// that the sound it holds goes with it; the next play connects anew.
void PulseOutput::giveUpUnlessAnswered()
{
    if (!m_unanswered.empty() && std::chrono::steady_clock::now() - m_unanswered.front() >= answerWithin)
        dropServer();
}

void PulseOutput::contextChanged(pa_context *context, void *self)
{
    auto *output = static_cast<PulseOutput *>(self);
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY:
        output->m_serverFolder = socketFolder(pa_context_get_server(context));
        output->openStream();
        break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        output->dropServer();
        QMetaObject::invokeMethod(output, &PulseOutput::watchForServer, Qt::QueuedConnection);
        break;
    default:
        break;
    }
}

// A stream that was playing and is lost (its output gone, with nowhere to move it) is opened
// again on the default; one that never got ready waits for the next play.
void PulseOutput::streamChanged(pa_stream *stream, void *self)
{
    auto *output = static_cast<PulseOutput *>(self);
    switch (pa_stream_get_state(stream)) {
    case PA_STREAM_READY:
        output->m_streamWasReady = true;
        if (output->m_playWaiting && !output->m_playLate.hasExpired())
            output->startSound();
        output->m_playWaiting = false;
        break;
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED: {
        const bool wasReady = output->m_streamWasReady;
        output->dropStream();
        if (wasReady)
            output->openStream();
        break;
    }
    default:
        break;
    }
}

void PulseOutput::playAnswered(pa_stream *, int, void *self)
{
    auto *output = static_cast<PulseOutput *>(self);
    if (!output->m_unanswered.empty())
        output->m_unanswered.pop_front();
}

// A restarted server makes its socket anew: connected to at once, not only at the next play.
void PulseOutput::watchForServer()
{
    QString folder;
    {
        Lock lock(m_loop);
        if (m_context)
            return;
        folder = m_serverFolder;
    }
    if (folder.isEmpty() || m_serverWatch)
        return;
    m_serverWatch = new QFileSystemWatcher({folder}, this);
    connect(m_serverWatch, &QFileSystemWatcher::directoryChanged, this, [this] {
        Lock lock(m_loop);
        connectToServer();
    });
}
