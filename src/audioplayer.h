#pragma once

#include <QObject>
#include <QString>

// Plays short sounds named under the asset prefix "assets/" on the default output, one at a
// time: a play cuts the sound before it. Every player shares one output and the decoded
// sounds. A play asked for while its sound is still being decoded sounds once it is, unless
// that is too late for its click. Without an output, or when a sound cannot be decoded,
// plays are silent and nothing else is affected.
class AudioPlayer : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    void stop();
    void play(const QString &name);
    // Decodes the sound and opens the output for it ahead, so that the first play is as
    // quick as the others.
    static void prepare(const QString &name);
};
