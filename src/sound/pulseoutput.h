#pragma once

#include "sound/decodedsound.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QString>

#include <chrono>
#include <deque>

class QFileSystemWatcher;
struct pa_context;
struct pa_stream;
struct pa_threaded_mainloop;

// The knock through the sound server's own client library (PulseAudio, and PipeWire's pulse
// server). libpulse's thread is the sound thread: it talks to the server, while the calls
// here only take its lock for a moment, so a server that hangs never holds the window.
//
// One stream is kept for the whole run, connected to no fixed output so that the server
// moves it with the default. A play cuts what the stream holds and writes the whole sound
// into it; it is never drained, since PipeWire then skips the start of the next sound. The
// stream is corked once a sound has played out, so an idle program costs nothing. A lost
// stream is opened again; a lost server is connected to again at the next play, or as soon
// as its socket comes back, however long that takes. A server that does not answer a play
// in time is given up on, so that the knock never sounds late when it wakes up.
class PulseOutput : public QObject
{
    Q_OBJECT
public:
    explicit PulseOutput(QObject *parent = nullptr);
    ~PulseOutput() override;

    // Connects and opens the stream for that sound ahead, so that its first play is quick.
    void prepare(const DecodedSound &sound);
    // Cuts what sounds.
    void stop();
    // Plays the sound from its start, unless it could sound only once `late` has passed.
    void play(const DecodedSound &sound, QDeadlineTimer late);

private:
    // With the main loop's lock held, on either thread:
    void useSound(const DecodedSound &sound);
    void connectToServer();
    void dropServer();
    void openStream();
    void dropStream();
    void startSound();
    void corkIfQuiet(quint64 play);
    void giveUpUnlessAnswered();
    // On libpulse's thread:
    static void contextChanged(pa_context *context, void *self);
    static void streamChanged(pa_stream *stream, void *self);
    static void playAnswered(pa_stream *stream, int success, void *self);
    // On the window's thread:
    void watchForServer();

    pa_threaded_mainloop *const m_loop;
    pa_context *m_context = nullptr;
    pa_stream *m_stream = nullptr;
    bool m_streamWasReady = false;
    DecodedSound m_sound;
    bool m_playWaiting = false;
    QDeadlineTimer m_playLate;
    quint64 m_plays = 0;
    // When each play the server has not answered yet was sent, oldest first.
    std::deque<std::chrono::steady_clock::time_point> m_unanswered;
    QString m_serverFolder;
    QFileSystemWatcher *m_serverWatch = nullptr;
};
