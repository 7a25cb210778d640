#include "cli/options.h"

#include <algorithm>
#include <charconv>
#include <functional>

namespace vortel::cli {
namespace {

// The whole text as a decimal int (a leading '-' allowed).
std::optional<int> wholeInt(std::string_view text) {
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

using Setter = std::function<bool(Options&, std::string_view)>;

Setter text(std::optional<std::string> Options::*field) {
    return [field](Options& options, std::string_view value) {
        options.*field = std::string(value);
        return true;
    };
}

Setter index(int Options::*field) {
    return [field](Options& options, std::string_view value) {
        std::optional<int> number = wholeInt(value);
        if (!number) return false;
        options.*field = *number;
        return true;
    };
}

bool setTimeout(Options& options, std::string_view value) {
    std::optional<int> seconds = wholeInt(value);
    if (!seconds || *seconds < 0) return false;
    options.timeoutSeconds = *seconds;
    return true;
}

struct ValueOption {
    std::string_view name;
    Setter set;
};

const std::vector<ValueOption>& valueOptions() {
    static const std::vector<ValueOption> table = {
        {"--xml", text(&Options::xml)},
        {"--config-home", text(&Options::configHome)},
        {"--main-server", text(&Options::mainServer)},
        {"--alternate-server", text(&Options::alternateServer)},
        {"--program-index", index(&Options::programIndex)},
        {"--map-index", index(&Options::mapIndex)},
        {"--work", text(&Options::work)},
        {"--drive", text(&Options::drive)},
        {"--dest", text(&Options::dest)},
        {"--timeout", setTimeout},
    };
    return table;
}

const ValueOption* findValueOption(std::string_view name) {
    for (const ValueOption& option : valueOptions()) {
        if (option.name == name) return &option;
    }
    return nullptr;
}

}  // namespace

bool parseOptions(std::span<const std::string_view> words,
                  std::span<const std::string_view> switches, Options& out, std::string& error) {
    bool optionsEnded = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        std::string_view word = words[i];
        if (optionsEnded || !word.starts_with("-") || word == "-") {
            out.arguments.emplace_back(word);
            continue;
        }
        if (word == "--") {
            optionsEnded = true;
            continue;
        }
        std::size_t equals = word.find('=');
        std::string_view name = word.substr(0, equals);
        if (std::find(switches.begin(), switches.end(), name) != switches.end() &&
            equals == std::string_view::npos) {
            out.switches.emplace(name);
            continue;
        }
        const ValueOption* option = findValueOption(name);
        if (option == nullptr) {
            error = "unknown option " + std::string(word);
            return false;
        }
        std::string_view value;
        if (equals != std::string_view::npos) {
            value = word.substr(equals + 1);
        } else if (i + 1 < words.size()) {
            value = words[++i];
        } else {
            error = "option " + std::string(name) + " needs a value";
            return false;
        }
        if (!option->set(out, value)) {
            error = "bad value for " + std::string(name) + ": " + std::string(value);
            return false;
        }
    }
    return true;
}

}  // namespace vortel::cli
