#pragma once

class QString;

// Tells the user why the program cannot start: one line on standard error, and on Windows
// also a message box when there is no console or redirected output to read it from.
void reportFailure(const QString &reason);
