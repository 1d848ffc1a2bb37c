#include "startup.h"

#include <cstdio>
#include <cstdlib>

// When runApplication returns, the program's own objects are gone and its totals and
// settings written. Qt's static objects are left to the system: a host-name lookup still
// running may be using Qt's cache.
int main(int argc, char *argv[])
{
    const int status = runApplication(argc, argv);
    std::fflush(nullptr);
    std::_Exit(status);
}
