#include "platform/udisks.h"

#include <gio/gio.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>

#include "platform/debug_output.h"
#include "platform/paths.h"

namespace vortel::platform {
namespace {

constexpr const char* kUdisks = "org.freedesktop.UDisks2";
constexpr const char* kManager = "/org/freedesktop/UDisks2/Manager";
constexpr const char* kManagerInterface = "org.freedesktop.UDisks2.Manager";
constexpr const char* kBlockInterface = "org.freedesktop.UDisks2.Block";
constexpr const char* kFilesystemInterface = "org.freedesktop.UDisks2.Filesystem";
constexpr const char* kDriveInterface = "org.freedesktop.UDisks2.Drive";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";

constexpr int kShortCall = 10 * 1000;
// Formatting a large card erases it: allow it a long time.
constexpr int kLongCall = 60 * 60 * 1000;

struct VariantUnref {
    void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;
using Error = std::unique_ptr<GError, ErrorFree>;

// A connection of its own, closed when done: the shared system-bus connection of GIO would
// outlive a bus that is restarted (as the tests do).
struct ConnectionClose {
    void operator()(GDBusConnection* connection) const {
        g_dbus_connection_close_sync(connection, nullptr, nullptr);
        g_object_unref(connection);
    }
};
using Connection = std::unique_ptr<GDBusConnection, ConnectionClose>;

GVariant* emptyOptions() { return g_variant_new("(a{sv})", nullptr); }

// A byte-string property ("ay", nul-terminated as udisks2 sends it) as text.
std::string byteString(GVariant* value) {
    if (value == nullptr || !g_variant_is_of_type(value, G_VARIANT_TYPE_BYTESTRING)) return {};
    return g_variant_get_bytestring(value);
}

class DbusUdisksClient final : public UdisksClient {
public:
    explicit DbusUdisksClient(Connection bus) : bus_(std::move(bus)) {}

    bool serviceIsThere() {
        Variant owner(callRaw("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                              "NameHasOwner", g_variant_new("(s)", kUdisks), kShortCall));
        gboolean hasOwner = FALSE;
        if (owner && g_variant_is_of_type(owner.get(), G_VARIANT_TYPE("(b)"))) {
            g_variant_get(owner.get(), "(b)", &hasOwner);
        }
        return hasOwner == TRUE;
    }

    std::vector<UdisksVolume> removableVolumes() override {
        std::vector<UdisksVolume> volumes;
        for (UdisksVolume& volume : fileSystems()) {
            if (!volume.hidden && driveIsRemovable(volume.drive)) volumes.push_back(std::move(volume));
        }
        return volumes;
    }

    std::optional<UdisksVolume> volumeMountedAt(const std::string& mountPoint) override {
        for (UdisksVolume& volume : fileSystems()) {
            if (std::find(volume.mountPoints.begin(), volume.mountPoints.end(), mountPoint) !=
                volume.mountPoints.end()) {
                return std::move(volume);
            }
        }
        return std::nullopt;
    }

    bool unmount(const std::string& block) override {
        return call(block.c_str(), kFilesystemInterface, "Unmount", emptyOptions(), kShortCall) != nullptr;
    }

    std::string mount(const std::string& block) override {
        Variant reply = call(block.c_str(), kFilesystemInterface, "Mount", emptyOptions(), kShortCall);
        if (!reply || !g_variant_is_of_type(reply.get(), G_VARIANT_TYPE("(s)"))) return {};
        const gchar* path = nullptr;
        g_variant_get(reply.get(), "(&s)", &path);
        return path != nullptr ? path : "";
    }

    bool format(const std::string& block, const std::string& fileSystem, const std::string& label,
                bool quick) override {
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&options, "{sv}", "label", g_variant_new_string(label.c_str()));
        if (!quick) g_variant_builder_add(&options, "{sv}", "erase", g_variant_new_string("zero"));
        return call(block.c_str(), kBlockInterface, "Format", g_variant_new("(sa{sv})", fileSystem.c_str(), &options),
                    kLongCall) != nullptr;
    }

    bool powerOff(const std::string& drive) override {
        return call(drive.c_str(), kDriveInterface, "PowerOff", emptyOptions(), kShortCall) != nullptr;
    }

private:
    // Every block device that carries a file system udisks2 knows.
    std::vector<UdisksVolume> fileSystems() {
        std::vector<UdisksVolume> volumes;
        Variant reply = call(kManager, kManagerInterface, "GetBlockDevices", emptyOptions(), kShortCall);
        if (!reply || !g_variant_is_of_type(reply.get(), G_VARIANT_TYPE("(ao)"))) return volumes;
        GVariantIter* objects = nullptr;
        g_variant_get(reply.get(), "(ao)", &objects);
        const gchar* object = nullptr;
        while (g_variant_iter_loop(objects, "&o", &object)) {
            if (std::optional<UdisksVolume> volume = fileSystemOf(object)) volumes.push_back(std::move(*volume));
        }
        g_variant_iter_free(objects);
        return volumes;
    }

    std::optional<UdisksVolume> fileSystemOf(const char* object) {
        Variant block = allProperties(object, kBlockInterface);
        Variant filesystem = allProperties(object, kFilesystemInterface);
        if (!block || !filesystem) return std::nullopt;
        UdisksVolume volume;
        volume.block = object;
        Variant device(g_variant_lookup_value(block.get(), "Device", G_VARIANT_TYPE_BYTESTRING));
        volume.device = byteString(device.get());
        Variant drive(g_variant_lookup_value(block.get(), "Drive", G_VARIANT_TYPE_OBJECT_PATH));
        if (drive) volume.drive = g_variant_get_string(drive.get(), nullptr);
        Variant ignore(g_variant_lookup_value(block.get(), "HintIgnore", G_VARIANT_TYPE_BOOLEAN));
        volume.hidden = ignore && g_variant_get_boolean(ignore.get());
        Variant points(g_variant_lookup_value(filesystem.get(), "MountPoints", G_VARIANT_TYPE_BYTESTRING_ARRAY));
        if (points) {
            for (gsize i = 0; i < g_variant_n_children(points.get()); ++i) {
                Variant point(g_variant_get_child_value(points.get(), i));
                std::string text = byteString(point.get());
                while (text.size() > 1 && text.back() == '/') text.pop_back();
                // A system started from a stick has its root there: never a drive to update.
                if (text == "/") volume.hidden = true;
                if (!text.empty()) volume.mountPoints.push_back(std::move(text));
            }
        }
        return volume;
    }

    bool driveIsRemovable(const std::string& drive) {
        if (drive.empty() || drive == "/") return false;
        Variant reply = call(drive.c_str(), kProperties, "Get", g_variant_new("(ss)", kDriveInterface, "Removable"),
                             kShortCall);
        if (!reply || !g_variant_is_of_type(reply.get(), G_VARIANT_TYPE("(v)"))) return false;
        GVariant* rawValue = nullptr;
        g_variant_get(reply.get(), "(v)", &rawValue);
        Variant value(rawValue);
        return g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value.get());
    }

    // The a{sv} of an interface's properties; null when the object lacks the interface.
    Variant allProperties(const char* object, const char* interface) {
        Variant reply = call(object, kProperties, "GetAll", g_variant_new("(s)", interface), kShortCall, false);
        if (!reply || !g_variant_is_of_type(reply.get(), G_VARIANT_TYPE("(a{sv})"))) return nullptr;
        Variant properties(g_variant_get_child_value(reply.get(), 0));
        // udisks2 answers an interface an object lacks with no properties, not an error.
        if (g_variant_n_children(properties.get()) == 0) return nullptr;
        return properties;
    }

    Variant call(const char* object, const char* interface, const char* method, GVariant* parameters, int timeout,
                 bool logFailure = true) {
        return callRaw(kUdisks, object, interface, method, parameters, timeout, logFailure);
    }

    Variant callRaw(const char* service, const char* object, const char* interface, const char* method,
                    GVariant* parameters, int timeout, bool logFailure = true) {
        GError* rawError = nullptr;
        Variant reply(g_dbus_connection_call_sync(bus_.get(), service, object, interface, method, parameters, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, timeout, nullptr, &rawError));
        Error error(rawError);
        if (error && logFailure) debugPrintf("%s.%s on %s: %s\n", interface, method, object, error->message);
        return reply;
    }

    Connection bus_;
};

std::string mountTableText() {
    std::ifstream mounts("/proc/self/mounts");
    return std::string(std::istreambuf_iterator<char>(mounts), std::istreambuf_iterator<char>());
}

// The last answer of udisksRemovableMountPoints and what it was given for.
struct MountPointCache {
    std::mutex mutex;
    std::string key;
    std::optional<std::vector<std::string>> answer;
};

MountPointCache& mountPointCache() {
    static MountPointCache cache;
    return cache;
}

std::optional<std::vector<std::string>> askForRemovableMountPoints() {
    std::unique_ptr<UdisksClient> client = UdisksClient::connect();
    if (!client) return std::nullopt;
    std::vector<std::string> points;
    for (const UdisksVolume& volume : client->removableVolumes()) {
        points.insert(points.end(), volume.mountPoints.begin(), volume.mountPoints.end());
    }
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    return points;
}

}  // namespace

std::unique_ptr<UdisksClient> UdisksClient::connect() {
    GError* rawError = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &rawError);
    Error error(rawError);
    if (address == nullptr) return nullptr;
    rawError = nullptr;
    GDBusConnection* raw = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &rawError);
    g_free(address);
    error.reset(rawError);
    if (raw == nullptr) return nullptr;
    auto client = std::make_unique<DbusUdisksClient>(Connection(raw));
    if (!client->serviceIsThere()) return nullptr;
    return client;
}

std::optional<std::vector<std::string>> udisksRemovableMountPoints() {
    MountPointCache& cache = mountPointCache();
    const char* bus = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    std::string key = std::string(bus != nullptr ? bus : "") + '\n' + mountTableText();
    std::lock_guard lock(cache.mutex);
    // "Not there" is asked again every time: the service may start without a mount changing.
    if (!cache.answer || cache.key != key) {
        cache.answer = askForRemovableMountPoints();
        cache.key = std::move(key);
    }
    return cache.answer;
}

EjectResult ejectDrive(std::string_view driveRoot) {
    std::unique_ptr<UdisksClient> client = UdisksClient::connect();
    if (!client) return EjectResult::serviceMissing;
    const std::string drive = driveOf(driveRoot);
    std::optional<std::string> mountPoint = drive.empty() ? std::nullopt : mountPointOf(drive[0]);
    if (!mountPoint) return EjectResult::notADevice;
    std::optional<UdisksVolume> volume = client->volumeMountedAt(*mountPoint);
    if (!volume) return EjectResult::notADevice;
    if (!client->unmount(volume->block)) return EjectResult::busy;
    if (volume->drive.empty() || volume->drive == "/" || !client->powerOff(volume->drive)) {
        return EjectResult::unmountedOnly;
    }
    return EjectResult::poweredOff;
}

}  // namespace vortel::platform
