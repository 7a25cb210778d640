#include "platform/format_service.h"

#include <glib.h>

#include <filesystem>

#include "platform/mount_table.h"
#include "platform/udisks.h"

namespace vortel::platform {
namespace {

// The udisks2 object of the block device mounted at mountPoint: the one udisks2 says is
// mounted there, else the one named after the device ("/dev/sdb1" gives
// ".../block_devices/sdb1"); empty when the mount is not on a block device.
std::string blockObjectPath(UdisksClient& udisks, const std::string& mountPoint) {
    if (std::optional<UdisksVolume> volume = udisks.volumeMountedAt(mountPoint)) return volume->block;
    for (const MountEntry& entry : readMountTable()) {
        if (entry.point != mountPoint || entry.source.rfind("/dev/", 0) != 0) continue;
        std::error_code ec;
        std::filesystem::path device = std::filesystem::canonical(entry.source, ec);
        if (ec) return {};
        std::string name = device.filename().string();
        for (char& c : name) {
            if (!g_ascii_isalnum(c)) c = '_';
        }
        return "/org/freedesktop/UDisks2/block_devices/" + name;
    }
    return {};
}

void reportText(FormatCallback callback, const std::string& text) {
    FormatText output{1, text.c_str()};
    callback(kFormatOutput, 0, &output);
}

class UdisksFormatService final : public FormatService {
public:
    bool available() override { return connect(); }

    void format(const std::string& mountPoint, const std::string& fileSystem, const std::string& label, bool quick,
                FormatCallback callback) override {
        std::uint32_t percent = 0;
        callback(kFormatProgress, 0, &percent);
        const bool ok = connect() && formatMounted(mountPoint, fileSystem, label, quick, callback);
        if (ok) {
            percent = 100;
            callback(kFormatProgress, 0, &percent);
        }
        std::uint8_t success = ok ? 1 : 0;
        callback(kFormatDone, 0, &success);
    }

private:
    bool connect() {
        if (!udisks_) udisks_ = UdisksClient::connect();
        return udisks_ != nullptr;
    }

    bool formatMounted(const std::string& mountPoint, const std::string& fileSystem, const std::string& label,
                       bool quick, FormatCallback callback) {
        const std::string object = blockObjectPath(*udisks_, mountPoint);
        if (object.empty() || !udisks_->unmount(object)) {
            if (!udisks_->answering()) reportText(callback, "udisks2 did not answer in time\n");
            return false;
        }
        const bool formatted = udisks_->format(object, fileSystem, label, quick);
        // Mounted again even when the format failed: a service that refused left the old file
        // system in place, and the device must not stay unmounted under the user's feet.
        const std::string mountedAt = udisks_->mount(object);
        // udisks2 mounts under its own folder (/media/USER/LABEL), which need not be where the
        // drive was: the format job checks where the device is before it writes.
        if (mountedAt != mountPoint) {
            reportText(callback, "the " + std::string(formatted ? "formatted" : "unformatted") +
                                     " volume is mounted at \"" + mountedAt + "\", not at \"" + mountPoint + "\"\n");
        }
        if (!formatted) reportText(callback, "the system could not format the volume at \"" + mountPoint + "\"\n");
        return formatted;
    }

    std::unique_ptr<UdisksClient> udisks_;
};

}  // namespace

std::unique_ptr<FormatService> systemFormatService() { return std::make_unique<UdisksFormatService>(); }

}  // namespace vortel::platform
