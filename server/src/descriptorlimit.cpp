#include "descriptorlimit.h"

#include <sys/resource.h>

#include <algorithm>

namespace tockwell::stats {

namespace {

// The standard streams, the listening socket, the database and its log, the threads' own.
constexpr rlim_t reserved = 64;

} // namespace

std::size_t makeRoomForConnections(std::size_t connections)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return connections;
    const rlim_t wanted = rlim_t(connections) + reserved;
    if (limit.rlim_cur < wanted) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted)
        return connections;
    return limit.rlim_cur > reserved ? std::size_t(limit.rlim_cur - reserved) : 1;
}

} // namespace tockwell::stats
