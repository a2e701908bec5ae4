// brallo-relay: parses the options, blocks SIGINT/SIGTERM (a clean end) and SIGHUP (a reload of
// the configuration) into a signalfd the server watches, and runs the server. Logs go to the
// error output, one line per event, each made on the event loop (log_format.h) and written by a
// writer thread (log.h), so that an output nobody reads never stops the matches.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <string_view>
#include <vector>

#include "brallo/cli/cli.h"
#include "log.h"
#include "log_format.h"
#include "relay/relay_options.h"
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
    // A record that meets the file-size limit, or a log on a pipe whose reader has gone, must
    // fail that write (EFBIG, EPIPE), not end the process and every match on it.
    signal(SIGXFSZ, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    try {
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGINT);
        sigaddset(&signals, SIGTERM);
        sigaddset(&signals, SIGHUP);
        if (sigprocmask(SIG_BLOCK, &signals, nullptr) != 0) throw std::runtime_error("sigprocmask");
        int signalFd = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
        if (signalFd < 0) throw std::runtime_error("signalfd");
        LogWriter log(STDERR_FILENO, [format = options.logFormat](std::string_view message) {
            return formatLogLine(std::chrono::system_clock::now(), message, format);
        });
        Server server(options, std::move(configs),
                      [&log](const std::string& line) { log.write(line); });
        server.run(signalFd);
    } catch (const std::exception& e) {
        std::cerr << "brallo-relay: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
