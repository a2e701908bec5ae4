// brallo-faultproxy: puts a fault-injecting proxy between clients and a relay, e.g.
//   brallo-faultproxy --to 127.0.0.1:11112 --listen 11113 --delay 40 --jitter 20 --single-bytes
//   brallo-faultproxy --to 127.0.0.1:11112 --delay 100 --stall 200 --stall-every 3000
//   brallo-faultproxy --to 127.0.0.1:11112 --cut-after-ms 16000 --cut-first 1
// Runs until SIGINT or SIGTERM. Exit status 2 for a bad command line, 1 when it cannot listen.
#include <signal.h>

#include <iostream>
#include <string>
#include <string_view>
#include <thread>

#include "brallo/cli/cli.h"
#include "brallo/text/host_port.h"
#include "faultproxy.h"

// Reads the command line into a Faults value and runs one FaultProxy on the main thread until
// SIGINT or SIGTERM. Options are parsed into plain integers first and converted to durations and
// optionals afterwards, so an option given as 0 is still told apart from one left out. The
// parser's own status is returned as it is, the checks after it return 2, and an exception from
// the proxy, such as a port that cannot be bound, returns 1. The signals are blocked before the
// proxy exists, and a detached thread waits for them and calls stop().
int main(int argc, char** argv) {
    brallo::faultproxy::Faults faults;
    std::string host;
    std::uint16_t upstreamPort = 0, listenPort = 0;
    std::uint64_t delay = 0, jitter = 0, byteGap = 0, cutAfterBytes = 0, cutAfter = 0;
    std::uint64_t stall = 0, stallEvery = 0;
    CLI::App app(
        "Listens on 127.0.0.1 and forwards each connection to ADDR:PORT with the faults "
        "given.",
        "brallo-faultproxy");
    brallo::cli::addHelpAndVersion(app);
    app.add_option_function<std::string>(
           "--to",  // required, see below
           [&](const std::string& value) {
               // A value without a colon is refused here, so the port must be written out; parse
               // errors are rethrown as CLI11 validation errors so they are reported like those of
               // other options.
               if (value.find(':') == std::string::npos)
                   throw CLI::ValidationError("--to", "expected ADDR:PORT");
               try {
                   brallo::text::HostPort to = brallo::text::parseHostPort(value, 0);
                   host = to.host;
                   upstreamPort = to.port;
               } catch (const brallo::text::HostPortError& e) {
                   throw CLI::ValidationError("--to", e.what());
               }
           },
           "the relay to forward to")
        ->type_name("ADDR:PORT");
    app.add_option("--listen", listenPort, "port to listen on (default 0: a free one, logged)")
        ->type_name("PORT");
    app.add_option("--delay", delay, "milliseconds every chunk waits")
        ->type_name("MS")
        ->check(CLI::Range(0, 60000));
    app.add_option("--jitter", jitter, "up to this many milliseconds more, at random")
        ->type_name("MS")
        ->check(CLI::Range(0, 60000));
    app.add_option("--stall", stall,
                   "every --stall-every, hold each direction for MS milliseconds, as a lost "
                   "segment holds up a TCP stream")
        ->type_name("MS")
        ->check(CLI::Range(0, 60000));
    app.add_option("--stall-every", stallEvery, "milliseconds between two stalls")
        ->type_name("MS")
        ->check(CLI::Range(1, 86400000));
    app.add_flag("--single-bytes", faults.singleBytes, "forward one byte at a time");
    app.add_option("--byte-gap-us", byteGap, "microseconds between single bytes")
        ->type_name("US")
        ->check(CLI::Range(0, 1000000));
    app.add_option("--cut-after-bytes", cutAfterBytes, "cut each connection after N bytes")
        ->type_name("N");
    app.add_option("--cut-after-ms", cutAfter, "cut each connection after MS milliseconds")
        ->type_name("MS")
        ->check(CLI::Range(0, 86400000));
    std::uint64_t cutFirst = 0;
    app.add_option("--cut-first", cutFirst,
                   "the cuts apply to the first N connections only (later ones, such as a "
                   "client's reconnection, pass unharmed)")
        ->type_name("N")
        ->check(CLI::Range(std::uint64_t{1}, std::uint64_t{1} << 40));
    app.add_option("--seed", faults.seed, "seed of the jitter's generator")->type_name("N");
    if (auto status = brallo::cli::parse(app, argc, argv)) return *status;
    // Checked here rather than by CLI11, which would report it before an unknown option.
    if (host.empty()) {
        std::cerr << "brallo-faultproxy: --to is required (see --help)\n";
        return 2;
    }
    faults.delay = std::chrono::milliseconds(delay);
    faults.jitter = std::chrono::milliseconds(jitter);
    faults.byteGap = std::chrono::microseconds(byteGap);
    // Comparing the counts refuses either option given without the other.
    if (app.count("--stall") != app.count("--stall-every")) {
        std::cerr << "brallo-faultproxy: --stall and --stall-every go together (see --help)\n";
        return 2;
    }
    faults.stall = std::chrono::milliseconds(stall);
    faults.stallEvery = std::chrono::milliseconds(stallEvery);
    // Set only when given, so --cut-after-bytes 0 cuts as soon as data arrives and --cut-after-ms
    // 0 cuts on the loop's first turn, instead of meaning no cut.
    if (app.count("--cut-after-bytes")) faults.cutAfterBytes = cutAfterBytes;
    if (app.count("--cut-after-ms")) faults.cutAfter = std::chrono::milliseconds(cutAfter);
    if (app.count("--cut-first")) faults.cutFirst = cutFirst;

    try {
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGINT);
        sigaddset(&signals, SIGTERM);
        // Blocked before the proxy and the thread exist: threads started afterwards inherit the
        // mask, so the signals stay pending for sigwait() instead of ending the process.
        pthread_sigmask(SIG_BLOCK, &signals, nullptr);
        brallo::faultproxy::FaultProxy proxy(host, upstreamPort, faults, listenPort);
        std::cerr << "listening on 127.0.0.1 port " << proxy.port() << std::endl;
        // The thread only calls stop(), which sets an atomic and writes the eventfd, so run()
        // returns on its next turn.
        std::thread([&proxy, signals] {
            int sig = 0;
            sigwait(&signals, &sig);
            proxy.stop();
        }).detach();
        proxy.run();
    } catch (const std::exception& e) {
        std::cerr << "brallo-faultproxy: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
