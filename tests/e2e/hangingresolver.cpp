// Preloaded into the program by the e2e tests: a resolver that never answers for names under
// "hang.invalid", as on a laptop whose network is gone. The first such lookup creates the
// file named by TOCKWELL_HANGING_LOOKUP, so that a test knows one is under way.
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

bool hangs(const char *name)
{
    static const char suffix[] = ".hang.invalid";
    const size_t length = name ? std::strlen(name) : 0;
    return length >= sizeof suffix - 1 && std::strcmp(name + length - (sizeof suffix - 1), suffix) == 0;
}

} // namespace

extern "C" int getaddrinfo(const char *name, const char *service, const addrinfo *hints, addrinfo **result)
{
    if (hangs(name)) {
        if (const char *marker = std::getenv("TOCKWELL_HANGING_LOOKUP"))
            close(open(marker, O_WRONLY | O_CREAT, 0600));
        for (;;)
            pause();
    }
    using Lookup = int (*)(const char *, const char *, const addrinfo *, addrinfo **);
    static const auto real = reinterpret_cast<Lookup>(dlsym(RTLD_NEXT, "getaddrinfo"));
    return real(name, service, hints, result);
}
