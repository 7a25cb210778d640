// vortel-sample CATALOG DEVICE: writes the sample update catalog and an older sample device
// (for the demo); vortel-sample --local FOLDER writes the same packages as a local update.
#include <cstdio>
#include <string>

#include "sample_catalog.h"

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--local") {
        return vortel::test::writeSampleControlFile(argv[2]) ? 0 : 1;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: vortel-sample CATALOG DEVICE | vortel-sample --local FOLDER\n");
        return 2;
    }
    return vortel::test::writeSampleCatalog(argv[1]) && vortel::test::writeSampleDevice(argv[2]) ? 0 : 1;
}
