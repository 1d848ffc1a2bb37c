#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Writes `bytes` to `path` whole or not at all (a new file renamed over the old one), making
// its folder first: a program killed meanwhile leaves the old file or the new, never half.
// On failure `error` says why.
bool writeWholeFile(const QString &path, const QByteArray &bytes, QString *error);

// Reads the regular file `path` whole when it holds at most `maxBytes`. Anything else in its
// place (a pipe, a device) is never opened, so it cannot hold the caller up, and a file grown
// huge costs no more than `maxBytes` to refuse. On failure `error` says why.
std::optional<QByteArray> readWholeFile(const QString &path, qint64 maxBytes, QString *error);
