#include "fileengine/human_names.h"

#include <fmt/format.h>
#include <fmt/printf.h>

#include "platform/translate.h"
#include "platform/volume.h"

namespace vortel::util {

std::string sizeText(std::uint64_t bytes) {
    constexpr std::uint64_t kMiB = 1ull << 20;
    constexpr std::uint64_t kGiB = 1ull << 30;
    if (bytes >= kGiB) return fmt::format("{:.1f} GB", static_cast<double>(bytes) / static_cast<double>(kGiB));
    std::uint64_t whole = bytes / kMiB;
    std::uint64_t tenths = (bytes % kMiB * 10 + kMiB - 1) / kMiB;
    if (tenths == 10) {
        ++whole;
        tenths = 0;
    }
    return fmt::format("{}.{} MB", whole, tenths);
}

std::string deviceName(const std::string& label, std::uint64_t capacityBytes, const std::string& model) {
    if (!label.empty()) return label;
    if (!model.empty()) return sizeText(capacityBytes) + " " + model;
    return fmt::sprintf(translate("%s volume"), sizeText(capacityBytes));
}

std::string driveName(const std::string& drive, const std::string& model) {
    const std::string root = drive.size() == 1 ? drive + ":" : drive;
    platform::VolumeInfo volume;
    if (!platform::queryVolume(root, volume)) return drive;
    return deviceName(platform::volumeLabel(root), volume.capacityBytes, model);
}

}  // namespace vortel::util
