#include "assets.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {

QString &overriddenDirectory()
{
    static QString directory;
    return directory;
}

// Beside the executable, or in the data directory of an installed Unix layout.
QString installedDirectory()
{
    const QDir programDir(QCoreApplication::applicationDirPath());
    const QString beside = programDir.filePath(QStringLiteral("assets"));
    if (QFileInfo(beside).isDir())
        return beside;
    const QString shared = programDir.filePath(QStringLiteral("../share/tockwell/assets"));
    if (QFileInfo(shared).isDir())
        return QDir::cleanPath(shared);
    return beside;
}

} // namespace

namespace Assets {

QString path(const QString &name)
{
    static const QString installed = installedDirectory();
    const QString &directory = overriddenDirectory().isEmpty() ? installed : overriddenDirectory();
    return QDir(directory).filePath(name);
}

void setDirectory(const QString &directory)
{
    overriddenDirectory() = directory;
}

} // namespace Assets
