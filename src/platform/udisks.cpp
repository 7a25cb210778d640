/*
 * Talks to udisks2 over the system bus to find removable volumes and to mount, unmount, format and
 * power off devices. UdisksClient::connect opens a private connection, asks the bus whether the
 * service is there and hands out a client whose requests all go through callRaw. The first
 * time-out sets a flag that turns down that client's later calls, so a caller reads answering()
 * after an empty or false result to tell a refusal from silence. udisksRemovableMountPoints puts a
 * process-wide cache in front of this, keyed by bus address and mount table, while ejectDrive
 * works on a fresh client.
 */
#include "platform/udisks.h"

#include <gio/gio.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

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

// A service that does not answer a question in this time is taken as absent: every drive
// lookup asks it, so a hung service must not hold them up.
constexpr int kLookupCall = 5 * 1000;
// Unmounting and powering off write back what the card has not stored yet.
constexpr int kDeviceCall = 2 * 60 * 1000;
// Formatting a large card erases it: allow it a long time.
constexpr int kFormatCall = 60 * 60 * 1000;

// GLib's unref and free functions want a real pointer; unique_ptr does not call its deleter for
// null, so a Variant or Error may stay empty.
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
    // Dropping the reference alone does not promise a closed connection while something else still
    // refers to it, so it is closed first, and synchronously.
    void operator()(GDBusConnection* connection) const {
        g_dbus_connection_close_sync(connection, nullptr, nullptr);
        g_object_unref(connection);
    }
};
using Connection = std::unique_ptr<GDBusConnection, ConnectionClose>;

// The null stands for an empty a{sv} array. The result is a floating reference: it must go to a
// call that takes it over, as callRaw does, or it leaks.
GVariant* emptyOptions() { return g_variant_new("(a{sv})", nullptr); }

// A byte-string property ("ay", nul-terminated as udisks2 sends it) as text.
std::string byteString(GVariant* value) {
    // A missing property arrives here as null from g_variant_lookup_value and becomes empty text,
    // just as one of another type does.
    if (value == nullptr || !g_variant_is_of_type(value, G_VARIANT_TYPE_BYTESTRING)) return {};
    return g_variant_get_bytestring(value);
}

// A connection to the bus at address. A bus that hangs before it lets the connection in is
// given up after the lookup time-out: the call is cancelled from a watch thread.
GDBusConnection* openBus(const gchar* address, GError** error) {
    GCancellable* cancellable = g_cancellable_new();
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    // The thread borrows this function's locals by reference, so the function may not return
    // before the join below.
    std::thread watch([&] {
        std::unique_lock lock(mutex);
        // The predicate is checked before sleeping too: if the connection is made before this
        // thread gets the lock, done is already true and the wait ends at once, with no lost
        // wake-up.
        if (!finished.wait_for(lock, std::chrono::milliseconds(kLookupCall), [&] { return done; })) {
            g_cancellable_cancel(cancellable);
        }
    });
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancellable, error);
    {
        // Setting done under the lock keeps the change from falling between the watch thread's
        // check and its sleep, which would make the join wait out the whole time-out.
        std::lock_guard lock(mutex);
        done = true;
    }
    finished.notify_one();
    // The join comes before the unref because the watch thread may still be cancelling through
    // this object.
    watch.join();
    g_object_unref(cancellable);
    return connection;
}

// One connection and one time-out flag, with no lock around the flag: a client belongs to one
// thread at a time. The flag is not cleared again, so asking anew after a time-out takes a new
// client.
class DbusUdisksClient final : public UdisksClient {
public:
    explicit DbusUdisksClient(Connection bus) : bus_(std::move(bus)) {}

    // The question goes to the bus itself, which answers without starting udisks2. False also
    // covers a bus that gave no answer; connect tells the two apart through answering().
    bool serviceIsThere() {
        Variant owner(callRaw("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                              "NameHasOwner", g_variant_new("(s)", kUdisks), kLookupCall));
        gboolean hasOwner = FALSE;
        if (owner && g_variant_is_of_type(owner.get(), G_VARIANT_TYPE("(b)"))) {
            g_variant_get(owner.get(), "(b)", &hasOwner);
        }
        return hasOwner == TRUE;
    }

    bool answering() const override { return !timedOut_; }

    std::optional<std::vector<UdisksVolume>> removableVolumes() override {
        std::vector<UdisksVolume> volumes;
        for (UdisksVolume& volume : fileSystems()) {
            if (!volume.hidden && driveIsRemovable(volume.drive)) volumes.push_back(std::move(volume));
        }
        // A time-out part way leaves a list cut short or drives wrongly taken as fixed, so the
        // whole list is dropped. An empty list therefore means that no removable volume was found,
        // or that a call failed in some other way.
        if (timedOut_) return std::nullopt;
        return volumes;
    }

    // mountPoint is compared as text and must have no trailing separator, the form fileSystemOf
    // stores. Hidden volumes and those of fixed drives are searched too. Nullopt may also mean a
    // time-out, so look at answering() before taking it as "not found".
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
        // Success is a reply of any kind, even an empty one; null stands for an error, a time-out
        // or a call that was not made.
        return call(block.c_str(), kFilesystemInterface, "Unmount", emptyOptions(), kDeviceCall) != nullptr;
    }

    std::string mount(const std::string& block) override {
        Variant reply = call(block.c_str(), kFilesystemInterface, "Mount", emptyOptions(), kDeviceCall);
        if (!reply || !g_variant_is_of_type(reply.get(), G_VARIANT_TYPE("(s)"))) return {};
        const gchar* path = nullptr;
        // "&s" lends a pointer into reply rather than a copy; the returned string is built from it
        // before reply is released.
        g_variant_get(reply.get(), "(&s)", &path);
        return path != nullptr ? path : "";
    }

    bool format(const std::string& block, const std::string& fileSystem, const std::string& label,
                bool quick) override {
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&options, "{sv}", "label", g_variant_new_string(label.c_str()));
        // Without the erase option udisks2 writes just the new file system; "zero" has it
        // overwrite the device first, which is why kFormatCall is so long.
        if (!quick) g_variant_builder_add(&options, "{sv}", "erase", g_variant_new_string("zero"));
        // g_variant_new ends the builder and takes its contents, so options needs no clearing and
        // must not be used again.
        return call(block.c_str(), kBlockInterface, "Format", g_variant_new("(sa{sv})", fileSystem.c_str(), &options),
                    kFormatCall) != nullptr;
    }

    bool powerOff(const std::string& drive) override {
        return call(drive.c_str(), kDriveInterface, "PowerOff", emptyOptions(), kDeviceCall) != nullptr;
    }

private:
    // Every block device that carries a file system udisks2 knows.
    std::vector<UdisksVolume> fileSystems() {
        // Costs one call for the list and two more per block device. After a time-out the
        // remaining objects fail at once in callRaw, and the list returned is short without saying
        // so; callers check the flag.
        std::vector<UdisksVolume> volumes;
        Variant reply = call(kManager, kManagerInterface, "GetBlockDevices", emptyOptions(), kLookupCall);
        if (!reply || !g_variant_is_of_type(reply.get(), G_VARIANT_TYPE("(ao)"))) return volumes;
        GVariantIter* objects = nullptr;
        g_variant_get(reply.get(), "(ao)", &objects);
        const gchar* object = nullptr;
        // object is lent by the iterator and holds good for the current round; fileSystemOf copies
        // it into the volume.
        while (g_variant_iter_loop(objects, "&o", &object)) {
            if (std::optional<UdisksVolume> volume = fileSystemOf(object)) volumes.push_back(std::move(*volume));
        }
        g_variant_iter_free(objects);
        return volumes;
    }

    // Nullopt for a block device without the file system interface, such as a disk that holds just
    // a partition table, and also when either question fails.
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
        // A lookup gives null when the property is absent or of another type; either way the
        // volume counts as not hidden.
        Variant ignore(g_variant_lookup_value(block.get(), "HintIgnore", G_VARIANT_TYPE_BOOLEAN));
        volume.hidden = ignore && g_variant_get_boolean(ignore.get());
        Variant points(g_variant_lookup_value(filesystem.get(), "MountPoints", G_VARIANT_TYPE_BYTESTRING_ARRAY));
        if (points) {
            for (gsize i = 0; i < g_variant_n_children(points.get()); ++i) {
                Variant point(g_variant_get_child_value(points.get(), i));
                // Trailing separators go so that the text equals the drive table's spelling:
                // "/media/u/NAVI/" becomes "/media/u/NAVI". The size check keeps "/" from becoming
                // empty.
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
        // udisks2 gives "/" as the drive of a block device that has none, such as a loop device;
        // there is no object to ask.
        if (drive.empty() || drive == "/") return false;
        Variant reply = call(drive.c_str(), kProperties, "Get", g_variant_new("(ss)", kDriveInterface, "Removable"),
                             kLookupCall);
        if (!reply || !g_variant_is_of_type(reply.get(), G_VARIANT_TYPE("(v)"))) return false;
        GVariant* rawValue = nullptr;
        // Unpacking "v" hands over a reference of its own, which value then releases.
        g_variant_get(reply.get(), "(v)", &rawValue);
        Variant value(rawValue);
        return g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value.get());
    }

    // The a{sv} of an interface's properties; null when the object lacks the interface.
    Variant allProperties(const char* object, const char* interface) {
        // Failures are not logged here because a block device without a file system is ordinary; a
        // time-out is logged all the same.
        Variant reply = call(object, kProperties, "GetAll", g_variant_new("(s)", interface), kLookupCall, false);
        if (!reply || !g_variant_is_of_type(reply.get(), G_VARIANT_TYPE("(a{sv})"))) return nullptr;
        // The child holds its own reference, so it outlives reply.
        Variant properties(g_variant_get_child_value(reply.get(), 0));
        // udisks2 answers an interface an object lacks with no properties, not an error.
        if (g_variant_n_children(properties.get()) == 0) return nullptr;
        return properties;
    }

    Variant call(const char* object, const char* interface, const char* method, GVariant* parameters, int timeout,
                 bool logFailure = true) {
        return callRaw(kUdisks, object, interface, method, parameters, timeout, logFailure);
    }

    // After one call ran out of time the others are not made: they would wait as long each.
    Variant callRaw(const char* service, const char* object, const char* interface, const char* method,
                    GVariant* parameters, int timeout, bool logFailure = true) {
        if (timedOut_) {
            // The parameters come in floating and would normally be taken over by the call.
            // Sinking and then releasing them frees them when no call is made.
            if (parameters != nullptr) g_variant_unref(g_variant_ref_sink(parameters));
            return nullptr;
        }
        GError* rawError = nullptr;
        Variant reply(g_dbus_connection_call_sync(bus_.get(), service, object, interface, method, parameters, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, timeout, nullptr, &rawError));
        Error error(rawError);
        // Just the time-out sets the flag. Any other error, such as a refusal to unmount, gives
        // null for this call and leaves the next one to be made.
        if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
            timedOut_ = true;
            debugPrintf("%s.%s on %s: no answer in %d ms\n", interface, method, object, timeout);
        } else if (error && logFailure) {
            debugPrintf("%s.%s on %s: %s\n", interface, method, object, error->message);
        }
        return reply;
    }

    Connection bus_;
    bool timedOut_ = false;
};

// The raw text serves as part of the cache key and is not parsed: any mount or unmount alters it.
// An unreadable table gives empty text.
std::string mountTableText() {
    std::ifstream mounts("/proc/self/mounts");
    return std::string(std::istreambuf_iterator<char>(mounts), std::istreambuf_iterator<char>());
}

// The last answer of udisksRemovableMountPoints and what it was given for.
struct MountPointCache {
    // Guards the three fields below, and is held while udisks2 is being asked.
    std::mutex mutex;
    std::string key;
    std::optional<std::vector<std::string>> answer;
    bool silent = false;  // udisks2 did not answer for this key
};

MountPointCache& mountPointCache() {
    static MountPointCache cache;
    return cache;
}

// The removable mount points, or nullopt when udisks2 is absent; silent is set when it is
// there but did not answer in time.
std::optional<std::vector<std::string>> askForRemovableMountPoints(bool& silent) {
    silent = false;
    std::unique_ptr<UdisksClient> client = UdisksClient::connect(&silent);
    if (!client) return std::nullopt;
    std::optional<std::vector<UdisksVolume>> volumes = client->removableVolumes();
    if (!volumes) {
        // connect succeeded, so the service was there; a missing list can only mean that it fell
        // silent afterwards.
        silent = true;
        return std::nullopt;
    }
    std::vector<std::string> points;
    for (const UdisksVolume& volume : *volumes) {
        points.insert(points.end(), volume.mountPoints.begin(), volume.mountPoints.end());
    }
    // unique drops equal neighbours only, hence the sort first. The order also decides the letters
    // in drivesFromMounts: "/media/u/A" and "/media/u/B" become D and E.
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    return points;
}

}  // namespace

// silent, when given, separates the two kinds of null: true when the bus or the service ran out of
// time, false when there is no bus address, the connection is refused or udisks2 is not on the
// bus.
std::unique_ptr<UdisksClient> UdisksClient::connect(bool* silent) {
    if (silent != nullptr) *silent = false;
    GError* rawError = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &rawError);
    Error error(rawError);
    if (address == nullptr) return nullptr;
    // error owns the first GError by now; GLib wants the pointer to be null before it is passed in
    // again.
    rawError = nullptr;
    GDBusConnection* raw = openBus(address, &rawError);
    g_free(address);
    error.reset(rawError);
    if (raw == nullptr) {
        // Cancellation comes from the watch thread in openBus alone, so it means that the time ran
        // out.
        if (silent != nullptr) *silent = g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED);
        return nullptr;
    }
    auto client = std::make_unique<DbusUdisksClient>(Connection(raw));
    const bool there = client->serviceIsThere();
    if (silent != nullptr) *silent = !client->answering();
    if (!there) return nullptr;
    return client;
}

std::optional<std::vector<std::string>> udisksRemovableMountPoints() {
    MountPointCache& cache = mountPointCache();
    const char* bus = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    // Read before asking: a mount that happens during the questions makes the next key differ, and
    // the answer is fetched again. The line break keeps a built key from equalling the cache's
    // initial empty one.
    std::string key = std::string(bus != nullptr ? bus : "") + '\n' + mountTableText();
    // Held through the questions, so threads arriving together wait for one answer instead of each
    // asking. The mutex is not recursive: nothing below may call driveTable or mountPointOf, which
    // can lead back here.
    std::lock_guard lock(cache.mutex);
    // "Not there" is asked again every time: the service may start without a mount changing.
    // A service that is there but hangs is not: each question would wait out its time-out.
    if (cache.key != key || (!cache.answer && !cache.silent)) {
        cache.answer = askForRemovableMountPoints(cache.silent);
        cache.key = std::move(key);
    }
    return cache.answer;
}

EjectResult ejectDrive(std::string_view driveRoot) {
    bool silent = false;
    std::unique_ptr<UdisksClient> client = UdisksClient::connect(&silent);
    if (!client) return silent ? EjectResult::noAnswer : EjectResult::serviceMissing;
    const std::string drive = driveOf(driveRoot);
    // For "E:/Navi", drive is "E:" and the letter looked up is 'E'; text without a drive skips the
    // lookup and ends as notADevice.
    std::optional<std::string> mountPoint = drive.empty() ? std::nullopt : mountPointOf(drive[0]);
    if (!mountPoint) return EjectResult::notADevice;
    std::optional<UdisksVolume> volume = client->volumeMountedAt(*mountPoint);
    // Checked before the volume, since a time-out also leaves it empty and would otherwise be
    // reported as notADevice.
    if (!client->answering()) return EjectResult::noAnswer;
    if (!volume) return EjectResult::notADevice;
    if (!client->unmount(volume->block)) return client->answering() ? EjectResult::busy : EjectResult::noAnswer;
    // The volume is unmounted by now, so a drive that is missing, cannot be powered off or does
    // not answer still counts as ejected.
    if (volume->drive.empty() || volume->drive == "/" || !client->powerOff(volume->drive)) {
        return EjectResult::unmountedOnly;
    }
    return EjectResult::poweredOff;
}

// Gives the English text as a literal that the caller need not free.
const char* ejectResultText(EjectResult result) {
    switch (result) {
        case EjectResult::poweredOff:
        case EjectResult::unmountedOnly:
            return "The device was ejected. It is now safe to remove it.";
        case EjectResult::busy:
            return "The device could not be ejected because files on it are still open. Close them and try again.";
        case EjectResult::notADevice:
            return "The device could not be ejected. Unmount it in your file manager before you remove it.";
        case EjectResult::noAnswer:
            return "The device could not be ejected because the system did not answer. Unmount it in your file "
                   "manager before you remove it.";
        case EjectResult::serviceMissing:
            // Leaves the switch for the text below, which also serves a value outside the
            // enumeration.
            break;
    }
    return "The device cannot be ejected from here because udisks2 is not running. Unmount it in your file manager "
           "before you remove it.";
}

}  // namespace vortel::platform
