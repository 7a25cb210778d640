#include "cli/options.h"

namespace vortel::cli {
namespace {

// CLI11 takes an empty result as acceptance and anything else as the error text. The check sees
// the raw text before it becomes an int: "-5" is refused here, "0" passes, and "abc" passes here
// but fails in the conversion.
const CLI::Validator kSeconds(
    [](std::string& value) -> std::string {
        return !value.empty() && value.front() == '-' ? "a number of seconds, 0 or more" : "";
    },
    "");

}  // namespace

void addSharedOptions(CLI::App& app, Options& options, bool withDest) {
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_option("--xml", options.xml, "a control file to read the update list from, instead of the update server")
        ->type_name("FILE");
    app.add_option("--config-home", options.configHome, "the folder of the settings file VORTEL.conf")
        ->type_name("DIR");
    app.add_option("--main-server", options.mainServer, "the update server (default: the setting mainServerUrl)")
        ->type_name("URL");
    app.add_option("--alternate-server", options.alternateServer,
                   "the alternate server (default: the setting alternateServerUrl)")
        ->type_name("URL");
    app.add_option("--program-index", options.programIndex,
                   "the program package to ask the server for (default: none, the server's own choice)")
        ->type_name("N");
    app.add_option("--map-index", options.mapIndex,
                   "the map package to ask the server for (default: none, the server's own choice)")
        ->type_name("N");
    app.add_option("--drive", options.drive, "the device's drive, as E:")->type_name("E:");
    app.add_option("--work", options.work,
                   "the work folder for packages, backup and journal (default: ~/.local/state/vortel)")
        ->type_name("DIR");
    CLI::Option* dest =
        app.add_option("--dest", options.dest, "where download puts the packages (default: the work folder)")
            ->type_name("DIR");
    // Only download uses it; the others still take it, as they always did, but do not offer it.
    if (!withDest) dest->group("");
    app.add_option("--timeout", options.timeoutSeconds, "give up waiting after S seconds (default: wait on)")
        ->type_name("S")
        ->check(kSeconds);
    app.add_flag("-q,--quiet", options.quiet, "show no progress or status lines on stderr, only errors");
    app.add_flag("--json", options.json,
                 "print the JSON document on a terminal too (elsewhere it is always printed), and on failure "
                 "the command's own, or {}, with an \"error\" text");
}

}  // namespace vortel::cli
