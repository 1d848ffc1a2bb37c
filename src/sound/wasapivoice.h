#pragma once

#include <QAudioDevice>
#include <QAudioFormat>
#include <QByteArray>
#include <QDeadlineTimer>
#include <QObject>
#include <QTimer>

#include <audioclient.h>
#include <mmdeviceapi.h>
#include <wrl/client.h>

// One sound through the Windows audio engine in shared mode. The whole sound goes into the
// client's buffer and the client starts: that is all a knock waits for. A client plays one
// sound only: one stopped and started again plays first what it still held of the last sound.
// A client opened and not yet started costs nothing while it waits (the engine gives it no
// period), so the one opened ahead for the next sound may stay open while the program idles.
class WasapiVoice : public QObject
{
    Q_OBJECT
public:
    WasapiVoice(const QAudioDevice &device, const QAudioFormat &format, QObject *parent);
    ~WasapiVoice() override;

    QAudioFormat format() const;
    bool isOpen() const;
    // Nothing is sounding.
    bool isFree() const;
    // Open, and a sound written now starts at once.
    bool isReady() const;
    // Ready, and costs nothing while it waits: it may stay open while the program is idle.
    bool costsNothingOpen() const;

    // Opens a client with room for a whole sound of that size.
    void open(qsizetype soundBytes);
    // Plays the samples from their start, opening a client first unless this one is ready;
    // gives up when it is ready only after `late`, and cuts a sound that the engine has not
    // played by then.
    void play(const QByteArray &samples, QDeadlineTimer late);
    void close();
    // Closes it once what is already queued on this thread has run: stopping a started client
    // can wait for the engine's next period, and a play asked for meanwhile does not.
    void cutSoon();

private:
    bool initialize(qsizetype soundBytes);
    void closeOncePlayed();

    const QString m_deviceId;
    const QAudioFormat m_format;
    const bool m_comReady;
    Microsoft::WRL::ComPtr<IMMDevice> m_device;
    Microsoft::WRL::ComPtr<IAudioClient> m_client;
    Microsoft::WRL::ComPtr<IAudioRenderClient> m_render;
    UINT32 m_bufferFrames = 0;
    bool m_started = false;
    bool m_cutPending = false;
    QDeadlineTimer m_cutAt;
    QTimer m_playing;
};
