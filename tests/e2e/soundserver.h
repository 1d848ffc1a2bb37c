#pragma once

#include <QByteArray>
#include <QHash>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace e2e {

class PulseControl;

// A private sound server on its own socket, with null sinks to hear what is played (record
// "<sink>.monitor"), to be killed, stopped and restarted, and to lose its outputs. Either of
// the two Linux desktops ship: PulseAudio itself, or PipeWire with its session manager and
// its pulse server, which the program talks to as it talks to PulseAudio.
class SoundServer
{
public:
    enum Kind { PulseAudio, PipeWire };

    explicit SoundServer(Kind kind = PulseAudio);
    ~SoundServer();

    // Starts it with a null sink of each name, the first the default.
    bool start(const QStringList &sinks = {QStringLiteral("fault_sink")});
    QString address() const { return QStringLiteral("unix:") + socketPath(); }
    // Whether a program of that name is connected, as the program is once it has played.
    bool hasClient(const QByteArray &name) const;
    bool setDefaultSink(const QString &sink) const;
    bool hasSink(const QString &sink) const;
    bool addSink(const QString &sink);
    // The sink goes as a USB headset does when it is unplugged.
    bool removeSink(const QString &sink);
    // The same, asked for now and left to happen within a fraction of a millisecond.
    bool removeSinkSoon(const QString &sink);
    void kill();
    // Stops it answering, as a server still starting or swapped out does, and lets it go on.
    void pause();
    void resume();

    static QString name(Kind kind)
    {
        return kind == PipeWire ? QStringLiteral("PipeWire") : QStringLiteral("PulseAudio");
    }

private:
    QString socketPath() const;
    bool startProcesses();
    QProcess *startProcess(const QString &program, const QStringList &arguments);
    bool startSessionBus();
    QByteArray pactl(const QStringList &arguments, bool *ok = nullptr) const;
    // Says why it did not start, with the end of each server's log; false.
    bool failed(const char *why) const;

    const Kind m_kind;
    QTemporaryDir m_dir;
    QProcessEnvironment m_environment;
    std::unique_ptr<QProcess> m_sessionBus;
    std::vector<std::unique_ptr<QProcess>> m_processes;
    QHash<QString, QByteArray> m_sinkModules;
    std::unique_ptr<PulseControl> m_control;
};

} // namespace e2e
