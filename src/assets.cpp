#include "assets.h"

#include "installlayout.h"

#include <QDir>

namespace {

QString &overriddenDirectory()
{
    static QString directory;
    return directory;
}

} // namespace

namespace Assets {

QString path(const QString &name)
{
    static const QString installed = InstallLayout::assetsDirectory();
    const QString &directory = overriddenDirectory().isEmpty() ? installed : overriddenDirectory();
    return QDir(directory).filePath(name);
}

void setDirectory(const QString &directory)
{
    overriddenDirectory() = directory;
}

} // namespace Assets
