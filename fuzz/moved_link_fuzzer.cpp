// A downloaded file whose digest does not match may be a redirection page: its link is looked
// for in the file's first bytes. Beyond not crashing: a link found is quote-free text taken from
// within those bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "discovery/download.h"
#include "fuzz_support.h"
#include "test_support.h"

using vortel::fuzz::check;
using vortel::fuzz::writeWhole;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const vortel::test::TempDir scratch;
    const std::string page = scratch / "map.part1.rar";
    writeWhole(page, data, size);
    std::string link;
    if (!vortel::discovery::findMovedLink(page, link)) return 0;
    const std::string_view head(reinterpret_cast<const char*>(data), size < 1024 ? size : 1024);
    check(link.find('"') == std::string::npos);
    check(head.find("\"" + link + "\"") != std::string_view::npos);
    (void)vortel::discovery::isWebAddress(link);
    return 0;
}
