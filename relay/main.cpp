// brallo-relay: parses the options, blocks SIGINT/SIGTERM (a clean end) and SIGHUP (a reload of
// the configuration) into a signalfd the server watches, and runs the server. Logs go to the
// error output, one line per event.
#include <signal.h>
#include <sys/signalfd.h>

#include <chrono>
#include <iostream>
#include <string_view>
#include <vector>

#include "brallo/cli/cli.h"
#include "log_format.h"
#include "options.h"
#include "server.h"

int main(int argc, char** argv) {
    using namespace brallo::relay;
    std::vector<std::string_view> args(argv + 1, argv + argc);
    Options options;
    std::shared_ptr<const ConfigSet> configs;
    try {
        options = parseOptions(args);
        if (options.help) {
            std::cout << helpText();
            return 0;
        }
        if (options.version) {
            std::cout << "brallo-relay " << brallo::cli::version << "\n";
            return 0;
        }
        resolveBind(options);
        configs = loadConfigs(options);
        checkRecordDir(options);
    } catch (const OptionError& e) {
        std::cerr << "brallo-relay: " << e.what() << "\n";
        return 2;
    }
    try {
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGINT);
        sigaddset(&signals, SIGTERM);
        sigaddset(&signals, SIGHUP);
        if (sigprocmask(SIG_BLOCK, &signals, nullptr) != 0) throw std::runtime_error("sigprocmask");
        int signalFd = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
        if (signalFd < 0) throw std::runtime_error("signalfd");
        Server server(options, std::move(configs), [&options](const std::string& line) {
            std::cerr << formatLogLine(std::chrono::system_clock::now(), line, options.logFormat)
                      << std::endl;
        });
        server.run(signalFd);
    } catch (const std::exception& e) {
        std::cerr << "brallo-relay: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
