#pragma once

#include "sound/decodedsound.h"

#include <QDeadlineTimer>
#include <QObject>

class QThread;
class WasapiEngine;

// The knock through the Windows audio engine (WASAPI) in shared mode, on the default output,
// following it as it changes. The engine's calls may wait on the audio service, so they run
// on a thread of their own, the sound thread: each call here is handed over and returns at
// once. A client is opened ahead with the whole sound written into it, so a play waits for
// nothing but the client's start.
class WasapiOutput : public QObject
{
    Q_OBJECT
public:
    explicit WasapiOutput(QObject *parent = nullptr);
    ~WasapiOutput() override;

    // Opens a client for that sound ahead, so that its first play is quick.
    void prepare(const DecodedSound &sound);
    // Cuts what sounds.
    void stop();
    // Plays the sound from its start, unless it could sound only once `late` has passed.
    void play(const DecodedSound &sound, QDeadlineTimer late);

private:
    QThread *m_thread;
    WasapiEngine *m_engine;
};
