// vortel-refserver CATALOG [PORT]: serves a catalog folder as the update server does, on
// 127.0.0.1, until it is stopped. Prints its base address on the first line of stdout.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "reference_server.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: vortel-refserver CATALOG [PORT]\n");
        return 2;
    }
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);  // the server's threads inherit the mask

    vortel::test::ReferenceServer server(argv[1]);
    if (!server.start(argc == 3 ? std::atoi(argv[2]) : 0)) {
        std::fprintf(stderr, "vortel-refserver: cannot listen on 127.0.0.1\n");
        return 1;
    }
    std::printf("%s\n", server.baseUrl().c_str());
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stopSignals, &signal);
    server.stop();
    return 0;
}
