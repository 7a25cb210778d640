#include "discovery/remove_mode.h"

#include <mutex>

namespace vortel::discovery {
namespace {

struct RemoveModeValue {
    std::mutex mutex;
    std::string text;
};

RemoveModeValue& value() {
    static RemoveModeValue instance;
    return instance;
}

}  // namespace

std::string removeMode() {
    RemoveModeValue& v = value();
    std::lock_guard lock(v.mutex);
    return v.text;
}

void setRemoveMode(std::string mode) {
    RemoveModeValue& v = value();
    std::lock_guard lock(v.mutex);
    v.text = std::move(mode);
}

}  // namespace vortel::discovery
