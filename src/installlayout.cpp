#include "installlayout.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <functional>

namespace {

// `name` beside the program when it is there, else `installed` relative to the program.
QString besideOrInstalled(const QString &name, const QString &installed,
                          const std::function<bool(const QString &)> &isThere)
{
    const QDir programDirectory(QCoreApplication::applicationDirPath());
    const QString beside = programDirectory.filePath(name);
    if (isThere(beside))
        return beside;
    return QDir::cleanPath(programDirectory.filePath(installed));
}

QString plugin(const QString &name)
{
    const QString installed = QStringLiteral("../" TOCKWELL_INSTALL_LIBDIR "/tockwell/") + name;
    return besideOrInstalled(name, installed, [](const QString &path) {
        return QFileInfo::exists(path + QStringLiteral(".so")) || QFileInfo::exists(path + QStringLiteral(".dll"));
    });
}

} // namespace

namespace InstallLayout {

QString assetsDirectory()
{
    return besideOrInstalled(QStringLiteral("assets"), QStringLiteral("../share/tockwell/assets"),
                             [](const QString &path) { return QFileInfo(path).isDir(); });
}

QString networkPlugin()
{
    return plugin(QStringLiteral("tockwell-network"));
}

} // namespace InstallLayout
