#pragma once

#include <QtGlobal>

// Where the libraries that the first frames do not need (Qt Network's) are loaded: chosen
// per platform, each by measurement.
namespace LoadingOrder {

#ifdef Q_OS_WIN
// Under Windows (measured under Wine) DLLs loading on a worker just after the first frame
// slowed the handling of a press made at that moment: a drag begun as the fish appeared
// lost a pointer step in 6 of 10 runs, against 2 of 10 with Qt Network's on a worker while
// the window is set up.
inline constexpr bool afterFirstFrameOnWorker = false;
#else
// On Linux loading them on a worker after the first frame keeps them out of the
// start and off the UI thread: in five runs of 101 starts each, the fastest start to the
// fish on screen came 0.1 to 2.4 ms sooner, the median 0 to 3.3 ms.
inline constexpr bool afterFirstFrameOnWorker = true;
#endif

} // namespace LoadingOrder
