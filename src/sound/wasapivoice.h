#pragma once

#include "sound/soundvoice.h"

#include <QAudioDevice>
#include <QTimer>

#include <audioclient.h>
#include <mmdeviceapi.h>
#include <wrl/client.h>

class KnockTrigger;

// One sound through the Windows audio engine in shared mode. A client opened ahead holds the
// whole sound already, and is armed on the knock trigger: a click starts it from its own
// thread, and that is all a knock waits for. A client plays one sound only: one stopped and
// started again plays first what it still held of the last sound. A client opened and not yet
// started costs nothing while it waits (the engine gives it no period), so the one opened
// ahead for the next sound may stay open while the program idles.
class WasapiVoice : public SoundVoice
{
    Q_OBJECT
public:
    WasapiVoice(const QAudioDevice &device, const QAudioFormat &format, KnockTrigger *trigger, QObject *parent);
    ~WasapiVoice() override;

    QAudioFormat format() const override;
    bool isOpen() const override;
    bool isFree() const override;
    bool isReady() const override;
    bool costsNothingOpen() const override;
    void open(const QByteArray &sound) override;

private:
    void playSamples(const QByteArray &samples, QDeadlineTimer late) override;
    void closeStream() override;
    bool writeAhead(const QByteArray &sound);
    bool initialize(qsizetype soundBytes);
    void noteStarted(QDeadlineTimer late);
    void closeOncePlayed();

    const QString m_deviceId;
    const QAudioFormat m_format;
    KnockTrigger *const m_trigger;
    const bool m_comReady;
    Microsoft::WRL::ComPtr<IMMDevice> m_device;
    Microsoft::WRL::ComPtr<IAudioClient> m_client;
    Microsoft::WRL::ComPtr<IAudioRenderClient> m_render;
    UINT32 m_bufferFrames = 0;
    QByteArray m_written; // the sound in the client, unless started
    UINT32 m_writtenFrames = 0;
    quint64 m_armedTicket = 0;
    bool m_started = false;
    QDeadlineTimer m_cutAt;
    QTimer m_playing;
};
