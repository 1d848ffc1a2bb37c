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

} // namespace

namespace InstallLayout {

QString assetsDirectory()
{
    return besideOrInstalled(QStringLiteral("assets"), QStringLiteral("../share/tockwell/assets"),
                             [](const QString &path) { return QFileInfo(path).isDir(); });
}

QString decoderProgram()
{
    const QString name = QStringLiteral("tockwell-decoder");
    return besideOrInstalled(name, QStringLiteral("../libexec/tockwell/") + name, [](const QString &path) {
        return QFileInfo(path).isExecutable() || QFileInfo(path + QStringLiteral(".exe")).isExecutable();
    });
}

} // namespace InstallLayout
