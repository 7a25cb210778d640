// The update server under the load of a fleet: nginx with the project's site on 127.0.0.1,
// serving a catalog made by vortel-publish, and wrk asking the hourly update check of many
// devices at once for a bounded time. Prints answers per second per nginx worker, the latency
// at the 99th percentile, and what that means in devices checking hourly per core.
//
//   server_bench [SECONDS [CONNECTIONS [WORKERS]]]      (defaults 10, 256, 1)
//
// Three loads, one after another: a first check (the whole answer, 200), a check that already
// holds the answer (If-None-Match, 304), and the version query (200). Loopback only; each run
// lasts SECONDS.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

#include "nginx_server.h"
#include "release_builder.h"
#include "sample_catalog.h"
#include "test_support.h"

namespace {

using namespace vortel::test;

struct Load {
    double answersPerSecond = 0;
    double p99Milliseconds = 0;
    std::string statusLine;  // what wrk said of non-2xx/3xx answers, if anything
};

double toMilliseconds(double value, const std::string& unit) {
    if (unit == "us") return value / 1000;
    if (unit == "s") return value * 1000;
    if (unit == "m") return value * 60000;
    return value;
}

Load runWrk(const std::string& url, int seconds, int connections, const std::string& header) {
    std::string output;
    const std::string command = "wrk --latency -t 2 -c " + std::to_string(connections) + " -d " +
                                std::to_string(seconds) + "s" + (header.empty() ? "" : " -H " + quote(header)) + " " +
                                quote(url) + " 2>&1";
    runCommand(command, &output);
    Load load;
    std::smatch match;
    if (std::regex_search(output, match, std::regex("Requests/sec:\\s+([0-9.]+)"))) {
        load.answersPerSecond = std::stod(match[1]);
    }
    if (std::regex_search(output, match, std::regex("99%\\s+([0-9.]+)(us|ms|s|m)"))) {
        load.p99Milliseconds = toMilliseconds(std::stod(match[1]), match[2]);
    }
    if (std::regex_search(output, match, std::regex("Non-2xx or 3xx responses: [0-9]+"))) load.statusLine = match[0];
    return load;
}

std::string etagOf(const std::string& url) {
    std::string headers;
    runCommand("curl -s -D - -o /dev/null " + quote(url), &headers);
    std::smatch match;
    return std::regex_search(headers, match, std::regex("ETag: (\"[^\"]+\")", std::regex::icase)) ? match[1].str() : "";
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    const int connections = argc > 2 ? std::atoi(argv[2]) : 256;
    const int workers = argc > 3 ? std::atoi(argv[3]) : 1;
    if (seconds < 1 || seconds > 120 || connections < 1 || connections > 10000 || workers < 1 || workers > 64) {
        std::fprintf(stderr, "usage: server_bench [SECONDS (1-120) [CONNECTIONS (1-10000) [WORKERS (1-64)]]]\n");
        return 2;
    }
    if (runCommand("command -v wrk >/dev/null") != 0 || !haveNginx()) {
        std::fprintf(stderr, "server_bench: needs wrk and nginx (Debian wrk, nginx-light)\n");
        return 2;
    }
    TempDir releases, catalog;
    ::chmod(catalog.path().c_str(), 0755);
    NginxServer server(catalog / "out/current", workers);
    if (!server.ok()) {
        std::fprintf(stderr, "server_bench: nginx did not start: %s\n", server.problem().c_str());
        return 1;
    }
    writeSampleReleases(releases.path());
    const std::string published = runPublish("--quiet --releases " + quote(releases.path()) + " --output " +
                                             quote(catalog / "out") + " --base-url " + quote(server.baseUrl()))
                                      .err;
    if (!published.empty()) std::fprintf(stderr, "%s", published.c_str());

    const std::string check = server.baseUrl() + "kestra/vortel.aspx?mapindex=-1&apindex=-1";
    const std::string version =
        server.baseUrl() + "kestra/CharckVersion.aspx?sha1hash=" + sha1OfBytes(kOldProgram);
    struct Row {
        const char* what;
        std::string url;
        std::string header;
    };
    const Row rows[] = {
        {"update check, whole answer (200)", check, ""},
        {"update check, unchanged (304)", check, "If-None-Match: " + etagOf(check)},
        {"version query (200)", version, ""},
    };
    std::printf("nginx %d worker(s), wrk 2 threads, %d connections, %d s per load, 127.0.0.1, %ld cores\n", workers,
                connections, seconds, ::sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("%-34s %14s %16s %10s %22s\n", "load", "answers/s", "per worker/s", "p99 ms", "hourly devices/core");
    for (const Row& row : rows) {
        const Load load = runWrk(row.url, seconds, connections, row.header);
        const double perWorker = load.answersPerSecond / workers;
        std::printf("%-34s %14.0f %16.0f %10.2f %22.0f%s%s\n", row.what, load.answersPerSecond, perWorker,
                    load.p99Milliseconds, perWorker * 3600, load.statusLine.empty() ? "" : "  ",
                    load.statusLine.c_str());
    }
    std::printf("hourly devices/core: answers per second of one worker times 3600, with the checks spread\n"
                "evenly over the hour.\n");
    return 0;
}
