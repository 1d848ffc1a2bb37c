#pragma once

#include <QtGlobal>

// The platform's own sound client: both play one sound at a time on the default output, as
// PulseOutput and WasapiOutput say.
#ifdef Q_OS_WIN
#include "sound/wasapioutput.h"
using SoundOutput = WasapiOutput;
#else
#include "sound/pulseoutput.h"
using SoundOutput = PulseOutput;
#endif
