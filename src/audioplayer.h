#pragma once

#include <QObject>
#include <QString>

// Plays short sounds named under the asset prefix "assets/". The sound output and the media
// libraries it needs live in a plugin loaded at the first use, which comes after the first
// frame: on a worker where the platform allows (platform/loadingorder.h), and a play asked
// for meanwhile sounds once it has loaded. Without the plugin every play is silent.
class AudioPlayer : public QObject
{
    Q_OBJECT
public:
    explicit AudioPlayer(QObject *parent = nullptr);

    void stop();
    void play(const QString &name);
    // Loads the plugin and decodes ahead, so that the first play is as quick as the others.
    static void prepare(const QString &name);
};
