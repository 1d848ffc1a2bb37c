#pragma once

#include <QByteArray>
#include <QString>

// Writes `bytes` to `path` whole or not at all (a new file renamed over the old one), making
// its folder first: a program killed meanwhile leaves the old file or the new, never half.
// On failure `error` says why.
bool writeWholeFile(const QString &path, const QByteArray &bytes, QString *error);
