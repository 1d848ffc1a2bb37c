#include "descriptorlimit.h"
#include "options.h"
#include "postgresstore.h"
#include "server.h"
#include "sqlitestore.h"

#include <algorithm>
#include <iostream>
#include <vector>

using namespace tockwell::stats;

namespace {

// Start-up failures are one line on stderr, also when a library's message spans several.
int fail(std::string message)
{
    std::replace(message.begin(), message.end(), '\n', ' ');
    while (!message.empty() && message.back() == ' ')
        message.pop_back();
    std::cerr << "tockwell-stats: " << message << '\n';
    return 2;
}

std::string dashboardAddress(const std::string& address, std::uint16_t port)
{
    const bool ipv6 = address.find(':') != std::string::npos;
    return "http://" + (ipv6 ? "[" + address + "]" : address) + ":" + std::to_string(port) + "/";
}

// Short of file descriptors, the server holds fewer connections; said in one line.
void holdConnections(std::size_t& maxConnections)
{
    const std::size_t held = makeRoomForConnections(maxConnections);
    if (held < maxConnections)
        std::cerr << "tockwell-stats: the limit on open files allows " << held << " connections, not " << maxConnections
                  << '\n';
    maxConnections = std::min(maxConnections, held);
}

} // namespace

int main(int argc, char* argv[])
{
    try {
        const std::vector<std::string_view> arguments(argv + 1, argv + argc);
        Options options = parseOptions(arguments);
        if (options.help) {
            std::cout << usage;
            return 0;
        }
        const std::unique_ptr<Store> store = options.postgres ? openPostgresStore(*options.postgres)
                                                              : openSqliteStore(options.database);
        holdConnections(options.server.maxConnections);
        Server server(options.server, *store);
        std::cout << "tockwell-stats: dashboard at " << dashboardAddress(options.server.address, server.port())
                  << std::endl;
        server.run();
        return 0;
    } catch (const UsageError& error) {
        return fail(error.what());
    } catch (const StoreError& error) {
        return fail(error.what());
    } catch (const ServerError& error) {
        return fail(error.what());
    }
}
