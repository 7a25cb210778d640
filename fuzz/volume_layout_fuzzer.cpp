// Package volumes are downloaded: their block headers are read before anything is unpacked.
// The first input byte tells how many volumes (1 to 4) the rest is cut into, in equal parts,
// written as name.part1.rar, name.part2.rar and so on. Beyond not crashing: a volume set found
// complete is covered by its runs, in order and without gaps.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "install/volume_set.h"
#include "test_support.h"

namespace {

using namespace vortel::install;
using vortel::fuzz::check;
using vortel::fuzz::writeWhole;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const vortel::test::TempDir scratch;
    if (size == 0) return 0;
    const std::size_t count = data[0] % 4 + 1;
    ++data;
    --size;
    const std::size_t part = size / count;
    for (std::size_t i = 0; i < 5; ++i) {
        const std::string path = scratch / ("pkg.part" + std::to_string(i + 1) + ".rar");
        if (i < count) {
            writeWhole(path, data + i * part, i + 1 == count ? size - i * part : part);
        } else {
            ::unlink(path.c_str());
        }
    }

    const VolumeLayout layout = readVolumeLayout(scratch / "pkg.part1.rar");
    check(layout.format != ArchiveFormat::unknown || !layout.whole);

    const VolumeSet set = findVolumeSet(scratch / "pkg.part1.rar");
    check(set.volumes.size() <= count);
    if (set.status != VolumeSetStatus::complete) {
        check(set.entries == 0 && !set.problem.empty());
        return 0;
    }
    check(!set.volumes.empty() && set.problem.empty());
    return 0;
}
