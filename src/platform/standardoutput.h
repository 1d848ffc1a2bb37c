#pragma once

#include <QByteArray>

namespace StandardOutput {

// Writes raw bytes to stdout, untouched by any text-mode newline translation.
bool writeBinary(const QByteArray &bytes);

} // namespace StandardOutput
