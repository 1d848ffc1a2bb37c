#pragma once

class QProcess;

namespace ProcessPriority {

// Makes the process start below normal priority (and, on Windows, without a console
// window): a helper must never compete with the window system for the processor.
void runInBackground(QProcess &process);

} // namespace ProcessPriority
