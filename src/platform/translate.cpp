/*
 * Keeps one translation table for the whole process; lookup and replacement take the same mutex.
 */
#include "platform/translate.h"

#include <mutex>

namespace vortel {
namespace {

struct Table {
    std::mutex mutex;
    std::unordered_map<std::string, std::string> entries;
};

Table& table() {
    static Table instance;
    return instance;
}

}  // namespace

std::string translate(const std::string& text) {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    auto it = t.entries.find(text);
    // The result is copied before the lock is released, so replacing the table later does not
    // affect it.
    return it != t.entries.end() && !it->second.empty() ? it->second : text;
}

void setTranslationTable(std::unordered_map<std::string, std::string> entries) {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    t.entries = std::move(entries);
}

}  // namespace vortel
