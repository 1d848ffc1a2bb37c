#pragma once

#include <QAudio>
#include <QAudioDevice>
#include <QAudioFormat>
#include <QByteArray>
#include <QDeadlineTimer>
#include <QObject>
#include <QTimer>

class QAudioSink;
class QIODevice;

// One stream to the sound server through Qt's audio sink. Opening a stream waits for the
// server to make it ready, which on a busy machine can take longer than the gap between two
// quick clicks, while a sound written into a stream that is already open is heard within a
// few milliseconds. So a stream is opened ahead and stays open after its sound, until its
// owner closes it.
class SinkVoice : public QObject
{
    Q_OBJECT
public:
    SinkVoice(const QAudioDevice &device, const QAudioFormat &format, QObject *parent);

    QAudioFormat format() const;
    bool isOpen() const;
    // Nothing is sounding.
    bool isFree() const;
    // Open, and a sound written now starts at once.
    bool isReady() const;
    // Ready, and costs nothing while it waits: it may stay open while the program is idle.
    bool costsNothingOpen() const;

    // Opens the stream with room for a whole sound of that size.
    void open(qsizetype soundBytes);
    // Plays the samples from their start, opening the stream first unless it is ready;
    // gives up when the stream is ready only after `late`, and cuts a sound that the sound
    // server has not played by then.
    void play(const QByteArray &samples, QDeadlineTimer late);
    void close();
    // Closes it once what is already queued on this thread has run: closing a stream waits for
    // the sound server, and a play asked for meanwhile does not.
    void cutSoon();

private:
    void writePending();
    void notePlayedOut(QAudio::State state);

    QAudioSink *m_sink;
    QIODevice *m_output = nullptr;
    QByteArray m_pending;
    bool m_sounding = false;
    bool m_cutPending = false;
    QDeadlineTimer m_playedOut{0};
    QTimer m_stalled;
};
