#pragma once

#include <QObject>
#include <QString>

// Plays short sounds named under the asset prefix "assets/". The sound output and the media
// libraries it needs live in a plugin whose libraries load on a worker from the first use,
// which comes after the first frame: neither the start nor the window waits for them. A play
// asked for meanwhile sounds once they have loaded. Without the plugin every play is silent.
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
