// tockwell-decoder FILE: decodes one sound file and writes it to stdout as a WAVE file.
// The program runs it once instead of decoding itself: the media framework behind the
// decoder costs a dozen megabytes that would otherwise stay resident all day, and a
// decoder that trips over a broken file cannot take the program down with it.
#include "platform/standardoutput.h"
#include "sound/wavefile.h"

#include <QAudioBuffer>
#include <QAudioDecoder>
#include <QCoreApplication>
#include <QFile>

#include <cstdio>

namespace {

enum ExitStatus { Decoded = 0, Failed = 1, Usage = 2 };

void fail(const QString &message)
{
    std::fprintf(stderr, "tockwell-decoder: %s\n", qPrintable(message));
    QCoreApplication::exit(Failed);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 2) {
        std::fprintf(stderr, "usage: tockwell-decoder FILE\n");
        return Usage;
    }

    QAudioDecoder decoder;
    DecodedSound sound;
    QObject::connect(&decoder, &QAudioDecoder::bufferReady, &app, [&] {
        const QAudioBuffer buffer = decoder.read();
        sound.format = buffer.format();
        sound.samples.append(buffer.constData<char>(), buffer.byteCount());
    });
    QObject::connect(&decoder, &QAudioDecoder::finished, &app, [&] {
        const QByteArray wave = WaveFile::encode(sound);
        if (wave.isEmpty())
            return fail(QStringLiteral("no samples in a format WAVE can hold"));
        if (!StandardOutput::writeBinary(wave))
            return fail(QStringLiteral("cannot write to standard output"));
        QCoreApplication::exit(Decoded);
    });
    QObject::connect(&decoder, qOverload<QAudioDecoder::Error>(&QAudioDecoder::error), &app,
                     [&] { fail(decoder.errorString()); });

    // Handed over as a device, not a URL: under Wine, Media Foundation cannot resolve a file
    // URL ("Unable to load specified URL") but reads the same bytes from a stream.
    QFile file(arguments.at(1));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "tockwell-decoder: %s\n", qPrintable(file.errorString()));
        return Failed;
    }
    decoder.setSourceDevice(&file);
    decoder.start();
    return app.exec();
}
