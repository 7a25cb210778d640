// Control files ("update.xml") for local updates of packages that lie beside them, with each
// volume's size and SHA-1, so that the offline check passes and the package reaches the install.
#pragma once

#include <string>
#include <vector>

namespace vortel::test {

struct LocalPackageFiles {
    int type = 1;                      // 1 map, 2 program, ...
    std::vector<std::string> volumes;  // paths, in order; named in the file by their file names
    std::string path;                  // the description's <path>, when not empty
};

// Writes folder/update.xml naming the packages as "file://" sources for the model.
void writeLocalControlFile(const std::string& folder, const std::vector<LocalPackageFiles>& packages,
                           const std::string& model = "KESTRA-M9");

}  // namespace vortel::test
