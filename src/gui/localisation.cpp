#include "gui/localisation.h"

#include <atomic>
#include <cstdint>
#include <optional>

#include "platform/message_catalog.h"
#include "gui/resource_archive.h"
#include "platform/process.h"
#include "platform/settings_store.h"
#include "platform/translate.h"

namespace vortel::gui {
namespace {

// Lives beside the program-wide translation table it describes.
std::atomic<int> currentLanguageNumber{kEnglish};

// The archive entry of a language's catalog; empty for a language that has none.
std::string catalogName(int language) {
    switch (language) {
        case kTraditionalChinese:
            return "locale/zh_TW/LC_MESSAGES/vortel.mo";
        case kSimplifiedChinese:
            return "locale/zh_CN/LC_MESSAGES/vortel.mo";
        default:
            return {};
    }
}

}  // namespace

bool setLanguage(int language) { return setLanguage(language, readResource); }

bool setLanguage(int language, const CatalogReader& readCatalog) {
    setTranslationTable({});
    currentLanguageNumber = language;
    const std::string name = catalogName(language);
    if (name.empty()) return false;
    const std::unique_ptr<std::vector<char>> bytes = readCatalog(name);
    if (!bytes) return false;
    auto table = platform::readMessageCatalog(std::string_view(bytes->data(), bytes->size()));
    if (!table) return false;
    setTranslationTable(std::move(*table));
    return true;
}

int currentLanguage() { return currentLanguageNumber; }

int systemLanguage() {
    switch (platform::uiLanguageId()) {
        case 1028:
            return kTraditionalChinese;
        case 2052:
            return kSimplifiedChinese;
        case 1054:
            return kThai;
        default:
            return kEnglish;
    }
}

namespace {

constexpr const char* kLanguageKey = "language";

bool inTheChoice(std::int64_t language) {
    return language == kEnglish || language == kTraditionalChinese || language == kSimplifiedChinese;
}

}  // namespace

int startupLanguage() {
    const std::optional<std::int64_t> chosen = platform::readIntegerSetting(kLanguageKey);
    if (chosen && inTheChoice(*chosen)) return static_cast<int>(*chosen);
    const int language = systemLanguage();
    return language == kThai ? kEnglish : language;
}

bool rememberLanguage(int language) {
    return inTheChoice(language) && platform::writeIntegerSetting(kLanguageKey, language);
}

std::string_view languageName(int language) {
    switch (language) {
        case kEnglish:
            return "English";
        case kTraditionalChinese:
            return "中文(繁體)";
        case kSimplifiedChinese:
            return "中文(简体)";
        default:
            return {};
    }
}

}  // namespace vortel::gui
