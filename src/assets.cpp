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

// Beside the program (a build tree, Windows), or where an installed Unix layout puts them
// (bin/ beside share/).
QString installedDirectory()
{
    const QDir programDirectory(QCoreApplication::applicationDirPath());
    const QString beside = programDirectory.filePath(QStringLiteral("assets"));
    if (QFileInfo(beside).isDir())
        return beside;
    return QDir::cleanPath(programDirectory.filePath(QStringLiteral("../share/tockwell/assets")));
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
