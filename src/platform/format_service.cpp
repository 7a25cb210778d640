#include "platform/format_service.h"

#include <gio/gio.h>

#include <filesystem>

#include "platform/debug_output.h"
#include "platform/mount_table.h"

namespace vortel::platform {
namespace {

constexpr const char* kUdisks = "org.freedesktop.UDisks2";

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct VariantUnref {
    void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};

using Connection = std::unique_ptr<GDBusConnection, ObjectUnref>;
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// The udisks2 object of the block device mounted at mountPoint ("/dev/sdb1" gives
// ".../block_devices/sdb1"); empty when the mount is not on a block device.
std::string blockObjectPath(const std::string& mountPoint) {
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

class UdisksFormatService final : public FormatService {
public:
    bool available() override {
        if (!connect()) return false;
        GError* rawError = nullptr;
        Variant owner(g_dbus_connection_call_sync(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", kUdisks),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                                  &rawError));
        std::unique_ptr<GError, ErrorFree> error(rawError);
        gboolean hasOwner = FALSE;
        if (owner) g_variant_get(owner.get(), "(b)", &hasOwner);
        return hasOwner == TRUE;
    }

    void format(const std::string& mountPoint, const std::string& fileSystem, const std::string& label, bool quick,
                FormatCallback callback) override {
        std::uint32_t percent = 0;
        callback(kFormatProgress, 0, &percent);
        const std::string object = blockObjectPath(mountPoint);
        bool ok = !object.empty() && connect() && call(object, "org.freedesktop.UDisks2.Filesystem", "Unmount",
                                                       g_variant_new("(a{sv})", nullptr));
        if (ok) {
            GVariantBuilder options;
            g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
            g_variant_builder_add(&options, "{sv}", "label", g_variant_new_string(label.c_str()));
            if (!quick) g_variant_builder_add(&options, "{sv}", "erase", g_variant_new_string("zero"));
            ok = call(object, "org.freedesktop.UDisks2.Block", "Format",
                      g_variant_new("(sa{sv})", fileSystem.c_str(), &options));
            // udisks2 mounts under its own folder (/media/USER/LABEL), which need not be where the
            // drive is: the format job then finds the drive's folder empty of the device and stops.
            const std::string mountedAt = mount(object);
            if (mountedAt != mountPoint) {
                const std::string text = "the formatted volume is mounted at \"" + mountedAt + "\", not at \"" +
                                         mountPoint + "\"\n";
                FormatText output{1, text.c_str()};
                callback(kFormatOutput, 0, &output);
            }
        }
        if (ok) {
            percent = 100;
            callback(kFormatProgress, 0, &percent);
        }
        std::uint8_t success = ok ? 1 : 0;
        callback(kFormatDone, 0, &success);
    }

private:
    bool connect() {
        if (bus_) return true;
        GError* rawError = nullptr;
        bus_.reset(g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &rawError));
        std::unique_ptr<GError, ErrorFree> error(rawError);
        return bus_ != nullptr;
    }

    // Mounts the file system of object; where it is mounted now, or empty.
    std::string mount(const std::string& object) {
        Variant reply = callForReply(object, "org.freedesktop.UDisks2.Filesystem", "Mount",
                                     g_variant_new("(a{sv})", nullptr));
        if (!reply || !g_variant_is_of_type(reply.get(), G_VARIANT_TYPE("(s)"))) return {};
        const gchar* path = nullptr;
        g_variant_get(reply.get(), "(&s)", &path);
        return path != nullptr ? path : "";
    }

    bool call(const std::string& object, const char* interface, const char* method, GVariant* parameters) {
        return callForReply(object, interface, method, parameters) != nullptr;
    }

    Variant callForReply(const std::string& object, const char* interface, const char* method,
                         GVariant* parameters) {
        GError* rawError = nullptr;
        // Formatting a large card erases it: allow it a long time.
        Variant reply(g_dbus_connection_call_sync(bus_.get(), kUdisks, object.c_str(), interface, method, parameters,
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 60 * 60 * 1000, nullptr,
                                                  &rawError));
        std::unique_ptr<GError, ErrorFree> error(rawError);
        if (error) debugPrintf("%s.%s: %s\n", interface, method, error->message);
        return reply;
    }

    Connection bus_;
};

}  // namespace

std::unique_ptr<FormatService> systemFormatService() { return std::make_unique<UdisksFormatService>(); }

}  // namespace vortel::platform
