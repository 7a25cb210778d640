/*
 * Walks the update list backwards, so the first removal mode it meets is the last one in document
 * order.
 */
#include "discovery/remove_mode.h"

#include <algorithm>

namespace vortel::discovery {

std::string removeModeOf(const UpdateInfos& list) {
    auto given = std::find_if(list.rbegin(), list.rend(),
                              [](const UpdateInfo& info) { return info.removeMode.has_value(); });
    return given == list.rend() ? std::string() : *given->removeMode;
}

}  // namespace vortel::discovery
