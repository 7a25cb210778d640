// vortel-publish: makes a static update catalog from a releases folder, for any web server to
// serve (server/nginx/vortel.conf is the project's own configuration for nginx). One JSON
// document on stdout, warnings and failures as "vortel-publish: " lines on stderr.
#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <ctime>
#include <iostream>
#include <memory>
#include <string>

#include "publish/catalog_writer.h"
#include "publish/document_signer.h"

namespace vortel::publish {
namespace {

using Json = nlohmann::ordered_json;

// These codes are coarser than the JSON "result": busy prints 3 there but exits with 1, so a
// script that must tell a refusal from a running publish has to read stdout.
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;  // refused or busy: nothing was published
constexpr int kExitUsage = 2;    // bad usage, or a folder that cannot be read or written

// Shown below the options by --help. The keys listed here have to match those readLine accepts,
// and the result numbers those of PublishResult, as nothing checks the text against the code.
constexpr const char* kFooter =
    "The releases folder holds one folder per device model, and in it one folder per index\n"
    "pair named MAPINDEX_APINDEX (3_7, -1_-1), with a description file NAME.desc per package\n"
    "and the package's RAR volumes. Beside the models, builds.txt may list older program\n"
    "builds as \"SHA1 VERSION\" lines, and Fake/Kestra.exe is the placeholder program.\n"
    "A description file has \"key: value\" lines: type (map, prog, voice, mapc, progc),\n"
    "version, releasedate, description, path, volume (one a volume, in order), note (one a\n"
    "line of the release notes), restore (one a file), device, removemode, vortelminver,\n"
    "digest (sha1, md5 or sha256).\n"
    "\n"
    "Every package is unpacked with the reader a device uses before anything is published; a\n"
    "package it cannot read, a missing volume or a path outside the device stops the run and\n"
    "the catalog served stays as it was. The web server's root is OUTPUT/current, swapped in\n"
    "one step when the new catalog is whole.\n"
    "\n"
    "Prints {\"result\",\"generation\",\"answers\",\"versions\",\"packages\",\"packageBytes\",\n"
    "\"warnings\"}; on a failure {\"result\",\"error\"}. Results: 0 published; 1 a release was\n"
    "refused; 2 a folder could not be read or written; 3 another publish into OUTPUT is running.\n"
    "Exit codes: 0 published; 1 refused or busy; 2 bad usage or a folder that failed.\n";

int exitCodeOf(PublishResult result) {
    switch (result) {
    case PublishResult::published: return kExitSuccess;
    case PublishResult::releaseRefused:
    case PublishResult::busy: return kExitFailure;
    case PublishResult::folderFailed: return kExitUsage;
    }
    return kExitFailure;
}

// Sends the one message to both streams, for a person and for a program, and hands back the exit
// code, so a caller can end with return fail(...). The JSON carries the PublishResult number, not
// the exit code.
int fail(const PublishError& error) {
    std::cerr << "vortel-publish: " << error.message << '\n';
    std::cout << Json{{"result", static_cast<int>(error.code)}, {"error", error.message}}.dump(2) << '\n';
    return exitCodeOf(error.code);
}

int run(const PublishOptions& given, SigningOptions signing, bool quiet) {
    PublishOptions options = given;
    // Owns the signer for the whole call. options.signer is a bare pointer to it, so it has to be
    // declared out here: inside the if it would be destroyed before publishCatalog runs.
    std::unique_ptr<DocumentSigner> signer;
    // Without a key file no signer is made, and the other signing options, valid days among them,
    // go unused.
    if (!signing.keyFile.empty()) {
        // Seconds since 1970: each publish's serial is above the last one's.
        signing.serial = static_cast<std::uint64_t>(std::time(nullptr));
        // An Outcome holds a value only on failure, so the test is true when the signer could not
        // be made; the run then ends before publishCatalog is called.
        if (Outcome problem = makeDocumentSigner(signing, signer)) return fail(*problem);
        options.signer = signer.get();
    }
    PublishReport report;
    Outcome problem = publishCatalog(options, report);
    // Printed before the outcome is looked at, so that warnings the report holds by then are shown
    // with a failure too.
    for (const std::string& warning : report.warnings) std::cerr << "vortel-publish: warning: " << warning << '\n';
    if (problem) return fail(*problem);
    if (!quiet) {
        std::cerr << fmt::format("published {} answers, {} version answers and {} package files ({} bytes) as {}\n",
                                 report.answers.size(), report.versions.size(), report.packages.size(),
                                 report.packageBytes, report.generation);
    }
    // Json is the ordered kind, so the keys print in the order written here, the one the footer
    // shows. The 0 equals PublishResult::published.
    std::cout << Json{{"result", 0},
                      {"generation", report.generation},
                      {"answers", report.answers},
                      {"versions", report.versions},
                      {"packages", report.packages},
                      {"packageBytes", report.packageBytes},
                      {"warnings", report.warnings}}
                     .dump(2)
              << '\n';
    return kExitSuccess;
}

}  // namespace
}  // namespace vortel::publish

int main(int argc, char** argv) {
    using namespace vortel::publish;
    CLI::App app("Makes a static update catalog for KESTRA devices from a folder of releases.", "vortel-publish");
    app.set_help_flag("-h,--help", "print this help and exit");
    app.set_version_flag("--version", "vortel-publish " VORTEL_VERSION, "print the version and exit");
    app.footer(kFooter);
    PublishOptions options;
    SigningOptions signing;
    bool quiet = false;
    // CLI11 writes the values straight into options, signing and quiet during parse, which is why
    // all three are declared before it. A missing required option makes parse throw a ParseError.
    app.add_option("--releases", options.releases, "the releases folder to publish")->required()->type_name("DIR");
    app.add_option("--output", options.output, "the catalog folder (made when missing)")->required()->type_name("DIR");
    app.add_option("--base-url", options.baseUrl,
                   "where devices fetch the packages: this server's address, a CDN or a mirror")
        ->required()
        ->type_name("URL");
    app.add_option("--key", signing.keyFile,
                   "sign every answer with this Ed25519 private key (openssl genpkey -algorithm ed25519)")
        ->type_name("FILE");
    app.add_option("--valid-days", signing.validDays,
                   "with --key: days from today until devices refuse the answers as out of date (30)")
        ->check(CLI::Range(1u, 3650u))
        ->type_name("N");
    // 1 keeps the new generation alone; 0 or 101 fails the check and ends as bad usage with exit
    // code 2.
    app.add_option("--keep", options.keepGenerations, "catalog generations to keep, the new one included (2)")
        ->check(CLI::Range(1u, 100u))
        ->type_name("N");
    app.add_flag("--quiet", quiet, "no summary line on stderr");
    // Help and version requests arrive as exceptions that derive from ParseError, so their
    // handlers have to stand first; below it, --help would be reported as an error and exit with
    // 2.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return 0;
    } catch (const CLI::CallForVersion&) {
        std::cout << "vortel-publish " VORTEL_VERSION "\n";
        return 0;
    } catch (const CLI::ParseError& error) {
        std::cerr << "vortel-publish: " << error.what() << '\n';
        return 2;
    }
    return run(options, signing, quiet);
}
