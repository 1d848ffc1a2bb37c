#pragma once

#include <QAudioFormat>
#include <QByteArray>
#include <QDeadlineTimer>
#include <QObject>

// One stream to the sound output. Opening a stream waits for the output to make it ready,
// which on a busy machine can take longer than the gap between two quick clicks, while a
// sound written into a stream that is already open is heard within a few milliseconds. So a
// stream is opened ahead and kept until its owner closes it. What a stream is, and whether
// it takes more than one sound, differs per platform.
class SoundVoice : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    virtual QAudioFormat format() const = 0;
    virtual bool isOpen() const = 0;
    // Nothing is sounding.
    virtual bool isFree() const = 0;
    // Open, and a sound written now starts at once.
    virtual bool isReady() const = 0;
    // Ready, and costs nothing while it waits: it may stay open while the program is idle.
    virtual bool costsNothingOpen() const = 0;

    // Opens the stream for that sound: with room for all of it, and where the platform
    // allows, with all of it written ahead.
    virtual void open(const QByteArray &sound) = 0;
    // Plays the samples from their start, opening the stream first unless it is ready;
    // gives up when the stream is ready only after `late`, and cuts a sound that the output
    // has not played by then.
    void play(const QByteArray &samples, QDeadlineTimer late);
    void close();
    // Closes it once what is already queued on this thread has run: closing a stream that
    // sounds can wait for the output, and a play asked for meanwhile does not.
    void cutSoon();

private:
    virtual void playSamples(const QByteArray &samples, QDeadlineTimer late) = 0;
    virtual void closeStream() = 0;

    bool m_cutPending = false;
};
