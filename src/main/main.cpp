// Process entry: command line, then the window.
#include <cstdio>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/shell.hpp"
#include "net/cache.hpp"
#include "net/http.hpp"

namespace {

// Written by fputs, which adds no newline and interprets no percent signs, so the text must end
// with its own line break.
constexpr const char* kHelp =
    "Usage : korvane [--screenshot FICHIER.png]\n"
    "\n"
    "Korvane montre en direct sur une carte OpenStreetMap les bus, trams et autres véhicules\n"
    "des réseaux de transport publics français qui publient leurs positions.\n"
    "\n"
    "  --screenshot FICHIER  enregistre une image PNG de la fenêtre une fois la carte prête, puis quitte\n"
    "  --help                affiche cette aide\n"
    "  --version             affiche la version\n"
    "\n"
    "Variables d'environnement : KVN_NETWORK, KVN_SEARCH, KVN_START_ZOOM, KVN_WAIT, KVN_DEBUG,\n"
    "KVN_CATALOG_URL, KVN_TILE_URL, KVN_RECORD.\n";

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    // Starts at 1 to pass over the program name. Options that only print are answered here, before
    // any network or window set-up.
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--version") {
            std::printf("korvane %s\n", KVN_VERSION);
            return 0;
        }
        if (args[i] == "--help" || args[i] == "-h") {
            std::fputs(kHelp, stdout);
            return 0;
        }
        // What follows is a file name, so the scan ends: "--screenshot --help" does not print the
        // help, and neither does a --help placed after the file name.
        if (args[i] == "--screenshot") {
            break;
        }
    }
    std::optional<std::string> screenshot = korvane::app::screenshot_path_from_args(args);
    korvane::net::drop_relative_locations();
    korvane::net::global_init();
    korvane::app::ShellOptions options;
    options.capture = screenshot.has_value();
    return korvane::app::run_shell(
        options, [&screenshot](const korvane::app::ShellHandle& ctx, const korvane::app::Settings* store) {
            // screenshot is captured by reference, which holds because it lives in main until
            // run_shell returns; the callback must not be kept beyond that.
            return korvane::app::App::create(ctx, store, screenshot);
        });
}
