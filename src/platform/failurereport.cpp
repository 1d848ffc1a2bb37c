#include "failurereport.h"

#include <QString>

#include <cstdio>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

#ifdef Q_OS_WIN

// A GUI program started from Explorer has no standard error at all.
bool hasVisibleStandardError()
{
    const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

void showMessageBox(const QString &reason)
{
    MessageBoxW(nullptr, reinterpret_cast<const wchar_t *>(reason.utf16()), L"Tockwell",
                MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

#else

bool hasVisibleStandardError()
{
    return true;
}

void showMessageBox(const QString &) {}

#endif

} // namespace

void reportFailure(const QString &reason)
{
    std::fprintf(stderr, "tockwell: %s\n", qPrintable(reason));
    std::fflush(stderr);
    if (!hasVisibleStandardError())
        showMessageBox(reason);
}
