// Update descriptions: the update server's answer and control files, any bytes at all. Beyond
// not crashing: reading a document again in place gives the same records, and no place on the
// device that a description names climbs out of the device root.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "discovery/update_document.h"
#include "discovery/update_info.h"
#include "discovery/wizard_state.h"
#include "fuzz_support.h"

namespace {

using vortel::fuzz::check;

using namespace vortel::discovery;

bool climbsOut(std::string_view path) {
    while (true) {
        std::size_t end = path.find_first_of("/\\");
        if (path.substr(0, end) == "..") return true;
        if (end == std::string_view::npos) return false;
        path.remove_prefix(end + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    WizardState state;
    UpdateInfos& list = state.updateList();
    std::string problem;
    if (readUpdateDocument(bytes, list, ReadMode::append, &problem) != DocumentResult::ok) {
        check(list.empty() && !problem.empty());
        return 0;
    }

    const UpdateInfos firstReading = list;
    const UpdateInfo* firstRecord = list.empty() ? nullptr : &list.front();
    check(readUpdateDocument(bytes, list, ReadMode::refresh) == DocumentResult::ok);
    check(list == firstReading);
    check(list.empty() || &list.front() == firstRecord);

    for (const UpdateInfo& info : list) {
        check(!climbsOut(info.path));
        for (unsigned n = 1; n <= info.sources.size(); ++n) {
            (void)packageFileName(info, info.sources[n - 1], n);
        }
    }
    check(!climbsOut(state.naviFolder()));
    check(!climbsOut(state.mapsFolder()));
    check(!climbsOut(state.programFilePath()));
    (void)state.modelName();
    (void)state.latestMapVersion();
    (void)state.latestProgramVersion();
    (void)state.isLocalSource();
    return 0;
}
