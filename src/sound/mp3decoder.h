#pragma once

#include "sound/decodedsound.h"

#include <QByteArrayView>
#include <QString>

#include <optional>

namespace Mp3Decoder {

// The whole MP3 stream as 32-bit float samples at its own rate and channel count, with the
// encoder's delay and padding trimmed where the stream says how much they are. Nothing for
// bytes that hold no MP3 audio; `error` then says why.
std::optional<DecodedSound> decode(QByteArrayView mp3, QString *error);

} // namespace Mp3Decoder
