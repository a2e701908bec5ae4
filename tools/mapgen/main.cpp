// brallo-mapgen: renders a map's pictures, makes the shared pictures, and checks maps.
//   brallo-mapgen render MAPTEXT OUTDIR   OUTDIR/<name>.fg.bmp, .p2.bmp and .p5.bmp
//   brallo-mapgen shared OUTDIR           OUTDIR/l.bmp, r.bmp, winner.bmp and loser.bmp
//   brallo-mapgen --check [--limit N] MAPTEXT...
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "bmp.h"
#include "brallo/cli/cli.h"
#include "brallo/content/maptext.h"
#include "check.h"
#include "foreground.h"
#include "mapshape.h"
#include "parallax.h"
#include "shared.h"

namespace {

using namespace brallo::mapgen;

// Shown as the footer of --help, so the three commands and their arguments are listed below the
// options.
constexpr const char* usage =
    "Commands:\n"
    "  brallo-mapgen render MAPTEXT OUTDIR\n"
    "      writes OUTDIR/NAME.fg.bmp, NAME.p2.bmp and NAME.p5.bmp for MAPTEXT (NAME.txt)\n"
    "  brallo-mapgen shared OUTDIR\n"
    "      writes OUTDIR/l.bmp, r.bmp, winner.bmp and loser.bmp\n"
    "  brallo-mapgen --check [--limit STATES] MAPTEXT...\n"
    "      checks that each map loads, that a player spawned at (200, 200) lands, and that\n"
    "      every weapon spot can be reached; exits 1 if any map fails (warnings do not fail)\n";

// Checks the records before drawing anything, so a bad map fails with its line number instead of
// an image. The pictures are named after the map text's file name: "maps/cave.txt" with OUTDIR
// "out" gives out/cave.fg.bmp, out/cave.p2.bmp and out/cave.p5.bmp. Any failure leaves as an
// exception, which main turns into exit status 1.
int render(const std::string& mapText, const std::string& outDir) {
    const std::string bytes = brallo::readFileBytes(mapText);
    try {
        requireWellFormed(bytes);
    } catch (const brallo::MapError& e) {
        // Prefixes the path, so the message reads "PATH: line N: ..." for the map that failed.
        throw brallo::MapError(mapText + ": " + e.what());
    }
    const MapShape shape = loadMapShape(bytes);
    const std::string base = outDir + "/" + std::string(mapNameOf(mapText));
    writeBmp(base + ".fg.bmp", renderForeground(shape));
    writeBmp(base + ".p2.bmp", renderNearLayer(shape));
    writeBmp(base + ".p5.bmp", renderFarLayer(shape));
    return 0;
}

// Needs no map: the four pictures are the same for every map.
int shared(const std::string& outDir) {
    writeBmp(outDir + "/l.bmp", renderEyes(true));
    writeBmp(outDir + "/r.bmp", renderEyes(false));
    writeBmp(outDir + "/winner.bmp", renderBanner("YOU WIN!", "WELL PLAYED", true));
    writeBmp(outDir + "/loser.bmp", renderBanner("YOU LOSE", "BETTER LUCK NEXT TIME", false));
    return 0;
}

// Each map is checked on its own, and one failure does not stop the rest. A MapError while reading
// or checking becomes that map's only problem. Any other exception leaves the loop and reaches
// main, which ends the run with status 1.
int check(const std::vector<std::string>& maps, const CheckOptions& options) {
    int status = 0;
    for (const std::string& path : maps) {
        CheckResult r;
        try {
            r = checkMap(brallo::readFileBytes(path), options);
        } catch (const brallo::MapError& e) {
            r.problems.push_back(e.what());
        }
        // Warnings are printed for passing and failing maps alike; only problems set the status.
        if (r.ok()) {
            std::printf("%s: ok: lands after %d ticks, all %d spots reachable (%lld states%s)\n",
                        path.c_str(), r.landedAfter, r.spots,
                        static_cast<long long>(r.statesExplored),
                        r.searchComplete ? ", all explored" : ", bound reached");
            for (const std::string& warning : r.warnings) {
                std::printf("  warning: %s\n", warning.c_str());
            }
        } else {
            // Stays 1 once any map has failed, even if later maps pass.
            status = 1;
            std::printf("%s: FAILED\n", path.c_str());
            for (const std::string& problem : r.problems) {
                std::printf("  %s\n", problem.c_str());
            }
            for (const std::string& warning : r.warnings) {
                std::printf("  warning: %s\n", warning.c_str());
            }
        }
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app("Renders a map's pictures, makes the shared pictures, and checks maps.",
                 "brallo-mapgen");
    brallo::cli::addHelpAndVersion(app);
    app.footer(usage);
    bool checking = false;
    CheckOptions options;
    std::vector<std::string> maps;
    app.add_flag("--check", checking,
                 "check that each map loads, that a player spawned at (200, 200) lands, and that "
                 "every weapon spot can be reached; exits 1 if any map fails");
    // The bound reaches checkMap as CheckOptions::maxStates. When the search fills it, the "ok"
    // line says "bound reached" and unreachable spots are qualified as "within the search bound".
    app.add_option("--limit", options.maxStates,
                   "most standing places the reachability search visits (default 200000)")
        ->type_name("STATES")
        ->check(CLI::Range(std::int64_t{1}, std::int64_t{1} << 40));
    // Positional, so map texts appear both with and without --check; the checks below reject the
    // second case.
    app.add_option("maps", maps, "the map texts to check")->type_name("MAPTEXT");
    std::string mapText, outDir, sharedDir;
    CLI::App* renderCommand = app.add_subcommand("render",
                                                 "writes OUTDIR/NAME.fg.bmp, NAME.p2.bmp "
                                                 "and NAME.p5.bmp for MAPTEXT (NAME.txt)");
    renderCommand->add_option("MAPTEXT", mapText, "the map text")->required();
    renderCommand->add_option("OUTDIR", outDir, "the folder to write to")->required();
    CLI::App* sharedCommand =
        app.add_subcommand("shared", "writes OUTDIR/l.bmp, r.bmp, winner.bmp and loser.bmp");
    sharedCommand->add_option("OUTDIR", sharedDir, "the folder to write to")->required();
    // At most one of render and shared; none is allowed so that --check alone can run.
    app.require_subcommand(0, 1);
    // A value means parsing already settled the exit (help, version or a parse error), and it is
    // returned as is.
    if (auto status = brallo::cli::parse(app, argc, argv)) return *status;
    // Usage errors exit with 2, unlike failed maps or exceptions, which exit with 1.
    auto usageError = [](const std::string& message) {
        std::fprintf(stderr, "brallo-mapgen: %s (see --help)\n", message.c_str());
        return 2;
    };
    // CLI11 cannot express these combinations, so they are checked by hand after parsing.
    if (!checking && !maps.empty()) return usageError("map texts without --check");
    if (checking && maps.empty()) return usageError("--check needs at least one map text");
    if (checking && app.got_subcommand(renderCommand)) return usageError("--check with render");
    if (checking && app.got_subcommand(sharedCommand)) return usageError("--check with shared");
    // Exceptions from any command end here with status 1.
    try {
        int status = 0;
        if (app.got_subcommand(renderCommand)) {
            status = render(mapText, outDir);
        } else if (app.got_subcommand(sharedCommand)) {
            status = shared(sharedDir);
        } else if (checking) {
            status = check(maps, options);
        } else {
            return usageError("no command given");
        }
        std::fflush(stdout);
        return status;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "brallo-mapgen: %s\n", e.what());
        return 1;
    }
}
