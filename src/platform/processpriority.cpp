#include "processpriority.h"

#include <QProcess>

#if defined(Q_OS_UNIX)
#include <unistd.h>
#elif defined(Q_OS_WIN)
#include <windows.h>
#endif

namespace ProcessPriority {

void runInBackground(QProcess &process)
{
#if defined(Q_OS_UNIX)
    process.setChildProcessModifier([] { ::nice(10); });
#elif defined(Q_OS_WIN)
    process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments *arguments) {
        arguments->flags |= BELOW_NORMAL_PRIORITY_CLASS | CREATE_NO_WINDOW;
    });
#endif
}

} // namespace ProcessPriority
