#pragma once

#include "sound/soundvoice.h"

#include <QAudio>
#include <QAudioDevice>
#include <QTimer>

class QAudioSink;
class QIODevice;

// A stream to the sound server through Qt's audio sink. It takes one sound after another;
// while open it ticks every 20 ms.
class SinkVoice : public SoundVoice
{
    Q_OBJECT
public:
    SinkVoice(const QAudioDevice &device, const QAudioFormat &format, QObject *parent);

    QAudioFormat format() const override;
    bool isOpen() const override;
    bool isFree() const override;
    bool isReady() const override;
    bool costsNothingOpen() const override;
    void open(const QByteArray &sound) override;

private:
    void playSamples(const QByteArray &samples, QDeadlineTimer late) override;
    void closeStream() override;
    void writePending();
    void notePlayedOut(QAudio::State state);

    QAudioSink *m_sink;
    QIODevice *m_output = nullptr;
    QByteArray m_pending;
    bool m_sounding = false;
    QDeadlineTimer m_playedOut{0};
    QTimer m_stalled;
};
