#include "gui/localisation.h"

#include <wx/buffer.h>
#include <wx/log.h>
#include <wx/translation.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "gui/resource_archive.h"
#include "platform/translate.h"
#include "session/language.h"

namespace vortel::gui {
namespace {

// Lives beside the program-wide translation table it describes.
std::atomic<int> currentLanguageNumber{session::kEnglish};

// The archive folder of a language's catalog; empty for a language that has none. It holds
// the compiled catalog and, since wx cannot list a catalog's entries, the list of its source
// texts made at build time.
std::string catalogFolder(int language) {
    switch (language) {
        case session::kTraditionalChinese:
            return "locale/zh_TW/LC_MESSAGES/";
        case session::kSimplifiedChinese:
            return "locale/zh_CN/LC_MESSAGES/";
        default:
            return {};
    }
}

std::string_view bytesOf(const std::vector<char>& bytes) { return {bytes.data(), bytes.size()}; }

// A little-endian word of a compiled catalog; its caller has checked that it lies inside.
std::uint64_t wordAt(std::string_view bytes, std::uint64_t offset) {
    std::uint64_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[offset + i]);
    return value;
}

bool inside(std::string_view bytes, std::uint64_t offset, std::uint64_t length) {
    return offset <= bytes.size() && length <= bytes.size() - offset;
}

// Each (length, offset) pair of a table names a text followed by its NUL byte.
bool textsInside(std::string_view bytes, std::uint64_t table, std::uint64_t count) {
    if (!inside(bytes, table, 8 * count)) return false;
    for (std::uint64_t pair = table; pair < table + 8 * count; pair += 8) {
        const std::uint64_t length = wordAt(bytes, pair), offset = wordAt(bytes, pair + 4);
        if (!inside(bytes, offset, length + 1) || bytes[offset + length] != '\0') return false;
    }
    return true;
}

// wx reads a catalog's tables and texts without checking that they lie inside its bytes (it
// crashes on a damaged one), so the program checks that first. Little-endian, as msgfmt
// writes it here; wx reads the first entry even of an empty catalog.
bool catalogInsideItsBytes(std::string_view bytes) {
    constexpr std::uint64_t kMagic = 0x950412de;
    if (bytes.size() < 28 || wordAt(bytes, 0) != kMagic) return false;
    const std::uint64_t count = std::max<std::uint64_t>(wordAt(bytes, 8), 1);
    return textsInside(bytes, wordAt(bytes, 12), count) &&
           textsInside(bytes, wordAt(bytes, 16), count) &&
           inside(bytes, wordAt(bytes, 24), 4 * wordAt(bytes, 20));
}

constexpr const char* kDomain = "vortel";

// Gives wx the one catalog it holds, whatever language wx asks for. A catalog must be owned by
// a wxTranslations: wx cannot delete one from outside its library.
class CatalogInMemory : public wxTranslationsLoader {
  public:
    explicit CatalogInMemory(std::string_view bytes) : bytes_(bytes) {}

    wxMsgCatalog* LoadCatalog(const wxString& domain, const wxString&) override {
        return wxMsgCatalog::CreateFromData(
            wxScopedCharBuffer::CreateNonOwned(bytes_.data(), bytes_.size()), domain);
    }

    wxArrayString GetAvailableTranslations(const wxString&) const override {
        wxArrayString languages;
        languages.Add(kLanguage);
        return languages;
    }

    // Any name but English's does: wx loads nothing for the language the source texts are in.
    static constexpr const char* kLanguage = "xx";

  private:
    std::string_view bytes_;
};

// Null for bytes wx does not take as a catalog. A damaged catalog shows English quietly, as a
// missing one does, not in a wx error box.
std::unique_ptr<wxTranslations> loadCatalog(std::string_view bytes) {
    if (!catalogInsideItsBytes(bytes)) return nullptr;
    const wxLogNull quiet;
    auto translations = std::make_unique<wxTranslations>();
    translations->SetLoader(new CatalogInMemory(bytes));
    translations->SetLanguage(CatalogInMemory::kLanguage);
    if (!translations->AddCatalog(kDomain)) return nullptr;
    return translations;
}

// A list cut short of its last NUL byte loses that last text: it then shows in English.
Translations translationsOf(const wxTranslations& catalog, std::string_view sourceTexts) {
    Translations translations;
    for (std::size_t end; (end = sourceTexts.find('\0')) != std::string_view::npos;) {
        const std::string_view source = sourceTexts.substr(0, end);
        sourceTexts.remove_prefix(end + 1);
        const wxString* translation =
            catalog.GetTranslatedString(wxString::FromUTF8(source.data(), source.size()), kDomain);
        if (translation != nullptr && !translation->empty()) {
            translations[std::string(source)] = translation->utf8_string();
        }
    }
    return translations;
}

}  // namespace

std::optional<Translations> catalogTranslations(std::string_view catalog,
                                                std::string_view sourceTexts) {
    const std::unique_ptr<wxTranslations> loaded = loadCatalog(catalog);
    if (!loaded) return std::nullopt;
    return translationsOf(*loaded, sourceTexts);
}

bool setLanguage(int language) { return setLanguage(language, readResource); }

bool setLanguage(int language, const CatalogReader& readCatalog) {
    setTranslationTable({});
    currentLanguageNumber = language;
    const std::string folder = catalogFolder(language);
    if (folder.empty()) return false;
    const std::unique_ptr<std::vector<char>> bytes = readCatalog(folder + "vortel.mo");
    if (!bytes) return false;
    const std::unique_ptr<wxTranslations> catalog = loadCatalog(bytesOf(*bytes));
    if (!catalog) return false;
    const std::unique_ptr<std::vector<char>> sourceTexts = readCatalog(folder + "vortel.msgids");
    if (!sourceTexts) return false;
    setTranslationTable(translationsOf(*catalog, bytesOf(*sourceTexts)));
    return true;
}

int currentLanguage() { return currentLanguageNumber; }

}  // namespace vortel::gui
