#include "sound/mp3decoder.h"

#include <mpg123.h>

#include <memory>

namespace {

// Far beyond a knock; a file that decodes to more is not one of ours.
constexpr qsizetype decodedSizeLimit = 16 * 1024 * 1024;

struct HandleDeleter
{
    void operator()(mpg123_handle *handle) const { mpg123_delete(handle); }
};
using Handle = std::unique_ptr<mpg123_handle, HandleDeleter>;

// A decoder that hands out 32-bit float samples at every rate and channel count it meets.
Handle floatDecoder(QString *error)
{
    int status = MPG123_OK;
    Handle handle(mpg123_new(nullptr, &status));
    if (!handle) {
        *error = QString::fromUtf8(mpg123_plain_strerror(status));
        return nullptr;
    }
    mpg123_param(handle.get(), MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    mpg123_format_none(handle.get());
    const long *rates = nullptr;
    size_t rateCount = 0;
    mpg123_rates(&rates, &rateCount);
    for (size_t i = 0; i < rateCount; ++i)
        mpg123_format(handle.get(), rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
    return handle;
}

// The stream's rate and channel count, or nothing for an encoding other than the one asked for.
void takeFormat(mpg123_handle *handle, DecodedSound *sound)
{
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    const bool asked = mpg123_getformat(handle, &rate, &channels, &encoding) == MPG123_OK
                       && encoding == MPG123_ENC_FLOAT_32;
    sound->sampleRate = asked ? int(rate) : 0;
    sound->channels = asked ? channels : 0;
}

} // namespace

namespace Mp3Decoder {

std::optional<DecodedSound> decode(QByteArrayView mp3, QString *error)
{
    Handle handle = floatDecoder(error);
    if (!handle)
        return std::nullopt;
    mpg123_open_feed(handle.get());
    if (mpg123_feed(handle.get(), reinterpret_cast<const unsigned char *>(mp3.data()), size_t(mp3.size()))
        != MPG123_OK) {
        *error = QString::fromUtf8(mpg123_strerror(handle.get()));
        return std::nullopt;
    }

    DecodedSound sound;
    unsigned char buffer[16384];
    for (;;) {
        size_t done = 0;
        const int status = mpg123_read(handle.get(), buffer, sizeof buffer, &done);
        if (status == MPG123_NEW_FORMAT)
            takeFormat(handle.get(), &sound);
        sound.samples.append(reinterpret_cast<const char *>(buffer), qsizetype(done));
        if (sound.samples.size() > decodedSizeLimit) {
            *error = QStringLiteral("more than %1 bytes of samples").arg(decodedSizeLimit);
            return std::nullopt;
        }
        // All that was fed is decoded: the end of the stream.
        if (status == MPG123_NEED_MORE || status == MPG123_DONE)
            break;
        if (status != MPG123_OK && status != MPG123_NEW_FORMAT) {
            *error = QString::fromUtf8(mpg123_strerror(handle.get()));
            return std::nullopt;
        }
    }
    if (sound.sampleRate <= 0 || sound.channels <= 0 || sound.frames() == 0) {
        *error = QStringLiteral("no MPEG audio in it");
        return std::nullopt;
    }
    return sound;
}

} // namespace Mp3Decoder
