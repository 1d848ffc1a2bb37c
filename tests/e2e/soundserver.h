#pragma once

#include <QByteArray>
#include <QHash>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>

namespace e2e {

// A private sound server on its own socket, with null sinks to hear what is played (record
// "<sink>.monitor"), to be killed, stopped and restarted, and to lose its outputs.
class SoundServer
{
public:
    ~SoundServer();

    // Starts it with a null sink of each name, the first the default.
    bool start(const QStringList &sinks = {QStringLiteral("fault_sink")});
    QString address() const { return QStringLiteral("unix:") + socketPath(); }
    // Whether a program of that name is connected, as the program is once it has played.
    bool hasClient(const QByteArray &name) const;
    bool setDefaultSink(const QString &sink) const;
    // The sink goes as a USB headset does when it is unplugged.
    bool removeSink(const QString &sink);
    void kill();
    // Stops it answering, as a server still starting or swapped out does, and lets it go on.
    void pause();
    void resume();

private:
    QString socketPath() const { return m_dir.filePath(QStringLiteral("native")); }
    QByteArray pactl(const QStringList &arguments, bool *ok = nullptr) const;

    QTemporaryDir m_dir;
    std::optional<QProcess> m_process;
    QHash<QString, QByteArray> m_sinkModules;
};

} // namespace e2e
