#include "loginstart.h"

#include <QCoreApplication>

#ifdef Q_OS_WIN
#include <QDir>
#include <QSettings>
#else
#include "wholefile.h"

#include <QFile>
#include <QStandardPaths>
#endif

#include <algorithm>
#include <utility>

namespace {

#ifdef Q_OS_WIN

const QString runValueName = QStringLiteral("Tockwell");

QSettings runKey()
{
    return QSettings(QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"),
                     QSettings::NativeFormat);
}

#else

QString entryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
           + QStringLiteral("/autostart/tockwell.desktop");
}

// Inside an Exec key's double quotes, " ` $ and \ take a backslash.
QString quoted(const QString &path)
{
    static const QString escaped = QStringLiteral("\"`$\\");
    QString argument(u'"');
    for (const QChar c : path) {
        if (escaped.contains(c))
            argument += u'\\';
        argument += c;
    }
    return argument + u'"';
}

// The program as the Exec key's one argument: quoted when it holds a reserved character;
// the key's value is a string whose own escapes come on top (so a quoted backslash ends up
// as four), and % would start a field code.
QString execArgument(const QString &path)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    const bool needsQuotes = std::any_of(path.cbegin(), path.cend(), [](QChar c) { return reserved.contains(c); });
    QString argument = needsQuotes ? quoted(path) : path;
    return argument.replace(u'\\', QStringLiteral("\\\\"))
        .replace(u'\n', QStringLiteral("\\n"))
        .replace(u'\t', QStringLiteral("\\t"))
        .replace(u'\r', QStringLiteral("\\r"))
        .replace(u'%', QStringLiteral("%%"));
}

QByteArray desktopEntry(const QString &programPath)
{
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Tockwell\n"
                          "Exec=%1\n")
        .arg(execArgument(programPath))
        .toUtf8();
}

bool writeEntry(const QString &programPath)
{
    const QString path = entryPath();
    QString error;
    if (writeWholeFile(path, desktopEntry(programPath), &error))
        return true;
    qWarning("tockwell: cannot write the autostart entry %s: %s", qPrintable(path), qPrintable(error));
    return false;
}

bool removeEntry()
{
    QFile file(entryPath());
    if (!file.exists() || file.remove())
        return true;
    qWarning("tockwell: cannot remove the autostart entry %s: %s", qPrintable(file.fileName()),
             qPrintable(file.errorString()));
    return false;
}

#endif

} // namespace

LoginStart::LoginStart(QString programPath)
    : m_programPath(std::move(programPath))
{
}

QString LoginStart::defaultProgramPath()
{
    return QCoreApplication::applicationFilePath();
}

#ifdef Q_OS_WIN

bool LoginStart::isEnabled() const
{
    return runKey().contains(runValueName);
}

bool LoginStart::setEnabled(bool enabled) const
{
    QSettings key = runKey();
    if (enabled)
        key.setValue(runValueName, QStringLiteral("\"%1\"").arg(QDir::toNativeSeparators(m_programPath)));
    else
        key.remove(runValueName);
    key.sync();
    if (key.status() == QSettings::NoError)
        return true;
    qWarning("tockwell: cannot change the Run key of the registry");
    return false;
}

#else

bool LoginStart::isEnabled() const
{
    return QFile::exists(entryPath());
}

bool LoginStart::setEnabled(bool enabled) const
{
    return enabled ? writeEntry(m_programPath) : removeEntry();
}

#endif
