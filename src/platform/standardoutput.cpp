#include "standardoutput.h"

#include <QFile>

#include <cstdio>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#endif

namespace StandardOutput {

bool writeBinary(const QByteArray &bytes)
{
#ifdef Q_OS_WIN
    // The C runtime opens stdout in text mode and would turn every 0x0a into 0x0d 0x0a.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    QFile out;
    return out.open(stdout, QIODevice::WriteOnly) && out.write(bytes) == bytes.size() && out.flush();
}

} // namespace StandardOutput
