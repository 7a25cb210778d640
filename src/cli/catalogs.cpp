// The message catalogs of the two Chinese languages, linked into vortel-cli at build time (the
// paths come in as VORTEL_CATALOG_ZH_TW and VORTEL_CATALOG_ZH_CN), and the one of the system's
// language put into the translation table.
#include "cli/catalogs.h"

#include <string_view>

#include "platform/message_catalog.h"
#include "platform/translate.h"
#include "session/language.h"

__asm__(".section .rodata\n"
        ".global vortel_catalog_zh_tw_begin\n"
        "vortel_catalog_zh_tw_begin:\n"
        ".incbin \"" VORTEL_CATALOG_ZH_TW "\"\n"
        ".global vortel_catalog_zh_tw_end\n"
        "vortel_catalog_zh_tw_end:\n"
        ".global vortel_catalog_zh_cn_begin\n"
        "vortel_catalog_zh_cn_begin:\n"
        ".incbin \"" VORTEL_CATALOG_ZH_CN "\"\n"
        ".global vortel_catalog_zh_cn_end\n"
        "vortel_catalog_zh_cn_end:\n"
        ".previous\n");
extern "C" const char vortel_catalog_zh_tw_begin[];
extern "C" const char vortel_catalog_zh_tw_end[];
extern "C" const char vortel_catalog_zh_cn_begin[];
extern "C" const char vortel_catalog_zh_cn_end[];

namespace vortel::cli {
namespace {

std::string_view catalogOf(int language) {
    switch (language) {
        case session::kTraditionalChinese:
            return {vortel_catalog_zh_tw_begin, static_cast<std::size_t>(vortel_catalog_zh_tw_end - vortel_catalog_zh_tw_begin)};
        case session::kSimplifiedChinese:
            return {vortel_catalog_zh_cn_begin, static_cast<std::size_t>(vortel_catalog_zh_cn_end - vortel_catalog_zh_cn_begin)};
        default:
            return {};
    }
}

}  // namespace

void speakTheSystemsLanguage() {
    const std::string_view catalog = catalogOf(session::systemLanguage());
    if (catalog.empty()) return;
    if (auto entries = platform::readMessageCatalog(catalog)) setTranslationTable(std::move(*entries));
}

}  // namespace vortel::cli
