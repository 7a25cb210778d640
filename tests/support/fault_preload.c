/* Faults on demand for end-to-end tests of a real program, loaded with LD_PRELOAD. Without its
 * variables it passes every call straight through.
 *
 *   VORTEL_FAULT_EIO_ON_OPEN=SUFFIX
 *       opening for reading a path that ends with SUFFIX fails with EIO (an unreadable sector),
 *       every time.
 *   VORTEL_FAULT_CORRUPT_ON_CLOSE=SUFFIX
 *       the first file opened for writing whose path ends with SUFFIX gets the byte in its
 *       middle inverted just before it is closed (a bit that went wrong on the way), once.
 *   VORTEL_FAULT_DETACH_ON_CLOSE=SUFFIX with VORTEL_FAULT_DETACH_MOUNT=DIR
 *       once the first file opened for writing whose path ends with SUFFIX is closed, the file
 *       system mounted on DIR is detached (umount2 MNT_DETACH) and the emptied mount point is
 *       removed, as the desktop does when a device is pulled. Needs root.
 *
 *   VORTEL_FAULT_RULES=RULE[;RULE...]   with RULE = EVENT:N:ACTION:SUFFIX
 *       the Nth EVENT on a path that ends with SUFFIX sets off ACTION, once (N counts from 1;
 *       a call that then fails, an open of a missing file say, counts too). Up to 8 rules; a
 *       suffix may hold anything but ';'. Events:
 *         open       an open of the path in any mode (before the call)
 *         openread   an open for reading only (before the call; sizes and attributes are read
 *                    through such opens too)
 *         openwrite  an open for writing (before the call)
 *         close      the close of a descriptor open for writing (after the call; corrupt acts
 *                    just before it)
 *         unlink     unlink, unlinkat or remove of the path (before the call)
 *       Actions:
 *         eio        the call fails with EIO (a close after the file was closed)
 *         corrupt    the byte in the middle of the file is inverted (close only)
 *         detach=DIR the file system mounted on DIR is detached and the emptied mount point
 *                    removed, as when the device is pulled (the call then runs on the remains)
 *         unmount=DIR the file system mounted on DIR is detached (umount -l) and the mount point
 *                    stays, an empty folder of the computer's disk
 *         fill=DIR   the file system mounted on DIR is filled up to its last block by
 *                    DIR/fault-filler.bin, as when something else takes the room
 *         kill       the program is killed with SIGKILL, as in a crash or a power loss
 *         pause=MS   the call waits MS milliseconds, as on a slow device (a test's chance to act
 *                    while the program is at that point)
 *
 *   VORTEL_FAULT_STD_THREADS=fail
 *       every thread the program starts through std::thread (whose start routine lies in
 *       libstdc++) is refused with EAGAIN, as by a system that has no room for another thread;
 *       the toolkit's and the libraries' own threads start as usual.
 *
 * A suffix is compared with the absolute path: the open call's path, made absolute through the
 * folder descriptor of openat, or the descriptor's /proc/self/fd link at close. A full path is a
 * suffix too, and the safest one. Each fault that fires writes one "fault_preload: " line to
 * stderr.
 *
 * The hooks run inside any system call of the program, possibly on several threads: they use
 * no heap, no stdio and no locks, only system calls and atomics on static state. */
#undef _FORTIFY_SOURCE
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

typedef int (*OpenFunction)(const char*, int, ...);
typedef int (*OpenAtFunction)(int, const char*, int, ...);
typedef int (*CloseFunction)(int);
typedef int (*UnlinkFunction)(const char*);
typedef int (*UnlinkAtFunction)(int, const char*, int);
typedef int (*ThreadCreateFunction)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

/* What the environment asked for, read once when the library is loaded. */
static const char* eioOnOpen;
static const char* corruptOnClose;
static const char* detachOnClose;
static const char* detachMount;

/* Set once a one-time fault has fired. */
static int corruptFired;
static int detachFired;

enum Event { onOpen, onOpenRead, onOpenWrite, onClose, onUnlink };
enum Action { doEio, doCorrupt, doDetach, doUnmount, doFill, doKill, doPause };

/* One rule of VORTEL_FAULT_RULES; its texts point into rulesText. */
struct Rule {
    enum Event event;
    enum Action action;
    long nth;
    const char* mount;  /* detach, unmount and fill; the milliseconds of pause */
    const char* suffix;
    long seen;          /* matching events so far */
};

#define MAX_RULES 8
static char rulesText[8192];
static struct Rule rules[MAX_RULES];
static int ruleCount;

static void* nextSymbol(const char* name) { return dlsym(RTLD_NEXT, name); }

/* The next definition of a function, looked up on first use: a hook may run before the
 * library's constructor when another library opens files in its own constructor. */
#define REAL(type, name)                                                           \
    static type real_##name(void) {                                                \
        static type function;                                                      \
        type found = __atomic_load_n(&function, __ATOMIC_ACQUIRE);                 \
        if (found == NULL) {                                                       \
            void* symbol = nextSymbol(#name);                                      \
            memcpy(&found, &symbol, sizeof found);                                 \
            __atomic_store_n(&function, found, __ATOMIC_RELEASE);                  \
        }                                                                          \
        return found;                                                              \
    }
REAL(OpenFunction, open)
REAL(OpenFunction, open64)
REAL(OpenAtFunction, openat)
REAL(OpenAtFunction, openat64)
REAL(CloseFunction, close)
REAL(UnlinkFunction, unlink)
REAL(UnlinkAtFunction, unlinkat)
REAL(UnlinkFunction, remove)
REAL(ThreadCreateFunction, pthread_create)

static const char* setting(const char* name) {
    const char* value = getenv(name);
    return value != NULL && *value != '\0' ? value : NULL;
}

static int named(const char* text, const char* name) { return strcmp(text, name) == 0; }

/* Splits text at the first separator, which it overwrites; the rest, or NULL without one. */
static char* cut(char* text, char separator) {
    char* at = text == NULL ? NULL : strchr(text, separator);
    if (at == NULL) return NULL;
    *at = '\0';
    return at + 1;
}

static int parseEvent(const char* text, enum Event* event) {
    static const struct { const char* name; enum Event event; } events[] = {
        {"open", onOpen},   {"openread", onOpenRead}, {"openwrite", onOpenWrite},
        {"close", onClose}, {"unlink", onUnlink}};
    for (size_t i = 0; i < sizeof events / sizeof events[0]; ++i) {
        if (named(text, events[i].name)) {
            *event = events[i].event;
            return 1;
        }
    }
    return 0;
}

static int parseAction(char* text, struct Rule* rule) {
    char* argument = cut(text, '=');
    rule->mount = argument;
    if (named(text, "eio")) rule->action = doEio;
    else if (named(text, "corrupt")) rule->action = doCorrupt;
    else if (named(text, "kill")) rule->action = doKill;
    else if (named(text, "pause") && argument != NULL) rule->action = doPause;
    else if (named(text, "detach") && argument != NULL) rule->action = doDetach;
    else if (named(text, "unmount") && argument != NULL) rule->action = doUnmount;
    else if (named(text, "fill") && argument != NULL) rule->action = doFill;
    else return 0;
    return 1;
}

/* A rule the hook does not understand is reported and left out, so that a test sees its typo. */
static void readRules(const char* text) {
    if (text == NULL || strlen(text) >= sizeof rulesText) return;
    memcpy(rulesText, text, strlen(text) + 1);
    for (char *rule = rulesText, *next; rule != NULL && ruleCount < MAX_RULES; rule = next) {
        next = cut(rule, ';');
        char* nth = cut(rule, ':');
        char* action = cut(nth, ':');
        char* suffix = cut(action, ':');
        struct Rule* r = &rules[ruleCount];
        char* end = NULL;
        r->nth = nth == NULL ? 0 : strtol(nth, &end, 10);
        if (suffix == NULL || *suffix == '\0' || end == nth || *end != '\0' || r->nth < 1 ||
            !parseEvent(rule, &r->event) || !parseAction(action, r)) {
            static const char refused[] = "fault_preload: cannot read a rule\n";
            ssize_t ignored = write(STDERR_FILENO, refused, sizeof refused - 1);
            (void)ignored;
            continue;
        }
        r->suffix = suffix;
        ++ruleCount;
    }
}

__attribute__((constructor)) static void readSettings(void) {
    eioOnOpen = setting("VORTEL_FAULT_EIO_ON_OPEN");
    corruptOnClose = setting("VORTEL_FAULT_CORRUPT_ON_CLOSE");
    detachOnClose = setting("VORTEL_FAULT_DETACH_ON_CLOSE");
    detachMount = setting("VORTEL_FAULT_DETACH_MOUNT");
    readRules(setting("VORTEL_FAULT_RULES"));
}

static void say(const char* what, const char* path) {
    const char* parts[] = {"fault_preload: ", what, " ", path, "\n"};
    for (size_t i = 0; i < sizeof parts / sizeof parts[0]; ++i) {
        ssize_t ignored = write(STDERR_FILENO, parts[i], strlen(parts[i]));
        (void)ignored;
    }
}

static int endsWith(const char* text, const char* suffix) {
    size_t length = strlen(text), suffixLength = strlen(suffix);
    return length >= suffixLength && memcmp(text + length - suffixLength, suffix, suffixLength) == 0;
}

/* "/proc/self/fd/N" for a descriptor, without the formatting functions of stdio. */
static void descriptorLink(int fd, char* link) {
    static const char prefix[] = "/proc/self/fd/";
    char digits[16];
    size_t count = 0;
    unsigned value = (unsigned)fd;
    do {
        digits[count++] = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0);
    memcpy(link, prefix, sizeof prefix - 1);
    link += sizeof prefix - 1;
    while (count > 0) *link++ = digits[--count];
    *link = '\0';
}

/* The path a descriptor is open on; false when the link cannot be read or does not fit. */
static int descriptorPath(int fd, char* path, size_t size) {
    char link[40];
    descriptorLink(fd, link);
    ssize_t n = readlink(link, path, size - 1);
    if (n < 0 || (size_t)n >= size - 1) return 0;
    path[n] = '\0';
    return 1;
}

/* The absolute form of an open or openat path; false when it cannot be formed. */
static int absolutePath(int folder, const char* path, char* out, size_t size) {
    size_t length = strlen(path);
    if (path[0] == '/') {
        if (length >= size) return 0;
        memcpy(out, path, length + 1);
        return 1;
    }
    int based = folder == AT_FDCWD ? getcwd(out, size) != NULL : descriptorPath(folder, out, size);
    if (!based) return 0;
    size_t used = strlen(out);
    if (used + 1 + length + 1 > size) return 0;
    out[used] = '/';
    memcpy(out + used + 1, path, length + 1);
    return 1;
}

static int failsReading(int folder, const char* path, int flags) {
    if (eioOnOpen == NULL || path == NULL || (flags & O_ACCMODE) != O_RDONLY || (flags & O_PATH) != 0) return 0;
    char absolute[PATH_MAX];
    if (!absolutePath(folder, path, absolute, sizeof absolute) || !endsWith(absolute, eioOnOpen)) return 0;
    say("EIO on open of", absolute);
    return 1;
}

static int takeOnce(int* fired) { return __atomic_exchange_n(fired, 1, __ATOMIC_ACQ_REL) == 0; }

/* Inverts the byte in the middle of the file, through the writer's own descriptor. */
static void corrupt(int fd, const char* path) {
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size == 0) return;
    off_t middle = st.st_size / 2;
    unsigned char byte = 0;
    if ((fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDWR) {
        if (pread(fd, &byte, 1, middle) != 1) return;
    } else {
        /* A write-only descriptor cannot read: look through a reading one of our own. */
        int reader = real_open()(path, O_RDONLY | O_CLOEXEC);
        if (reader < 0) return;
        ssize_t n = pread(reader, &byte, 1, middle);
        real_close()(reader);
        if (n != 1) return;
    }
    byte = (unsigned char)~byte;
    if (pwrite(fd, &byte, 1, middle) == 1) say("corrupted", path);
}

/* The path of a descriptor open for writing when a close fault may concern it. */
static int writtenPath(int fd, char* path, size_t size) {
    if (corruptOnClose == NULL && detachOnClose == NULL && ruleCount == 0) return 0;
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) return 0;
    return descriptorPath(fd, path, size);
}

/* Takes every free block of the file system on mount with one file, in ever smaller pieces so
 * that nothing is left over. */
static void fill(const char* mount) {
    char path[PATH_MAX];
    static const char name[] = "/fault-filler.bin";
    if (strlen(mount) + sizeof name > sizeof path) return;
    memcpy(path, mount, strlen(mount));
    memcpy(path + strlen(mount), name, sizeof name);
    int fd = real_open()(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        say("cannot fill", mount);
        return;
    }
    struct statvfs volume;
    off_t end = lseek(fd, 0, SEEK_END);
    if (fstatvfs(fd, &volume) == 0) {
        off_t piece = (off_t)volume.f_bavail * (off_t)volume.f_frsize;
        for (; piece >= 512; piece /= 2) {
            while (fallocate(fd, 0, end, piece) == 0) end += piece;
        }
    }
    real_close()(fd);
    say("filled", mount);
}

static void detachMountOf(const char* mount, const char* path) {
    if (umount2(mount, MNT_DETACH) != 0) {
        say("cannot detach", mount);
        return;
    }
    rmdir(mount);
    say("detached the device after", path);
}

/* Counts this event on path for every rule; the rules it sets off now go into fired. */
static int firing(enum Event event, const char* path, struct Rule** fired) {
    int count = 0;
    for (int i = 0; i < ruleCount; ++i) {
        struct Rule* r = &rules[i];
        if (r->event != event || !endsWith(path, r->suffix)) continue;
        if (__atomic_add_fetch(&r->seen, 1, __ATOMIC_ACQ_REL) == r->nth) fired[count++] = r;
    }
    return count;
}

/* Runs a rule's action; true when the call must fail with EIO. */
static int act(const struct Rule* rule, const char* path) {
    switch (rule->action) {
        case doEio:
            say("EIO at", path);
            return 1;
        case doCorrupt:
            return 0; /* done by the close hook, which holds the descriptor; nothing elsewhere */
        case doDetach:
            detachMountOf(rule->mount, path);
            return 0;
        case doUnmount:
            if (umount2(rule->mount, MNT_DETACH) == 0) say("unmounted the device after", path);
            else say("cannot unmount", rule->mount);
            return 0;
        case doFill:
            fill(rule->mount);
            return 0;
        case doKill:
            say("killed the program at", path);
            kill(getpid(), SIGKILL);
            return 0;
        case doPause:
            say("pausing at", path);
            usleep((useconds_t)(atoi(rule->mount) * 1000));
            return 0;
    }
    return 0;
}

/* Runs the actions of the rules set off; true when the call must fail with EIO. */
static int actAll(struct Rule** fired, int count, const char* path) {
    int fails = 0;
    for (int i = 0; i < count; ++i) fails |= act(fired[i], path);
    return fails;
}

/* The rules for an open: false when it must fail with EIO. */
static int openPasses(int folder, const char* path, int flags) {
    if (ruleCount == 0 || path == NULL || (flags & O_PATH) != 0) return 1;
    char absolute[PATH_MAX];
    if (!absolutePath(folder, path, absolute, sizeof absolute)) return 1;
    const int reading = (flags & O_ACCMODE) == O_RDONLY;
    struct Rule* fired[2 * MAX_RULES];
    int count = firing(onOpen, absolute, fired);
    count += firing(reading ? onOpenRead : onOpenWrite, absolute, fired + count);
    return !actAll(fired, count, absolute);
}

static int unlinkPasses(int folder, const char* path) {
    if (ruleCount == 0 || path == NULL) return 1;
    char absolute[PATH_MAX];
    if (!absolutePath(folder, path, absolute, sizeof absolute)) return 1;
    struct Rule* fired[MAX_RULES];
    return !actAll(fired, firing(onUnlink, absolute, fired), absolute);
}

static int openMode(int flags, va_list arguments) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(arguments, int) : 0;
}

/* The mode argument of an open hook: a macro, as va_start works only in the variadic function
 * itself. __extension__ lets the statement expression pass -Wpedantic. */
#define OPEN_MODE(flags)                               \
    __extension__({                                    \
        va_list arguments;                             \
        va_start(arguments, flags);                    \
        const int value = openMode(flags, arguments);  \
        va_end(arguments);                             \
        value;                                         \
    })

/* The way every hooked call fails when a fault says so. */
static int failWithEio(void) {
    errno = EIO;
    return -1;
}

/* Whether a fault refuses an open: VORTEL_FAULT_EIO_ON_OPEN first, then (only if it passes) the
 * rules, which count the open. */
static int openRefused(int folder, const char* path, int flags) {
    return failsReading(folder, path, flags) || !openPasses(folder, path, flags);
}

int open(const char* path, int flags, ...) {
    const int mode = OPEN_MODE(flags);
    if (openRefused(AT_FDCWD, path, flags)) return failWithEio();
    return real_open()(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    const int mode = OPEN_MODE(flags);
    if (openRefused(AT_FDCWD, path, flags)) return failWithEio();
    return real_open64()(path, flags, mode);
}

int openat(int folder, const char* path, int flags, ...) {
    const int mode = OPEN_MODE(flags);
    if (openRefused(folder, path, flags)) return failWithEio();
    return real_openat()(folder, path, flags, mode);
}

int openat64(int folder, const char* path, int flags, ...) {
    const int mode = OPEN_MODE(flags);
    if (openRefused(folder, path, flags)) return failWithEio();
    return real_openat64()(folder, path, flags, mode);
}

int close(int fd) {
    char path[PATH_MAX];
    if (!writtenPath(fd, path, sizeof path)) return real_close()(fd);
    if (corruptOnClose != NULL && endsWith(path, corruptOnClose) && takeOnce(&corruptFired)) corrupt(fd, path);
    struct Rule* fired[MAX_RULES];
    const int count = firing(onClose, path, fired);
    for (int i = 0; i < count; ++i) {
        if (fired[i]->action == doCorrupt) corrupt(fd, path);
    }
    int result = real_close()(fd);
    int closeError = errno;
    if (detachOnClose != NULL && detachMount != NULL && endsWith(path, detachOnClose) && takeOnce(&detachFired)) {
        detachMountOf(detachMount, path);
    }
    if (actAll(fired, count, path) && result == 0) return failWithEio();
    errno = closeError;
    return result;
}

int unlink(const char* path) {
    if (!unlinkPasses(AT_FDCWD, path)) return failWithEio();
    return real_unlink()(path);
}

/* Folders are removed through unlinkat too: only files count as unlink events. */
int unlinkat(int folder, const char* path, int flags) {
    if ((flags & AT_REMOVEDIR) == 0 && !unlinkPasses(folder, path)) return failWithEio();
    return real_unlinkat()(folder, path, flags);
}

int remove(const char* path) {
    if (!unlinkPasses(AT_FDCWD, path)) return failWithEio();
    return real_remove()(path);
}

static int startsStdThread(void* (*start)(void*)) {
    void* address;
    memcpy(&address, &start, sizeof address);
    Dl_info info;
    return dladdr(address, &info) != 0 && info.dli_fname != NULL && strstr(info.dli_fname, "libstdc++") != NULL;
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*), void* argument) {
    const char* threads = setting("VORTEL_FAULT_STD_THREADS");
    if (threads != NULL && named(threads, "fail") && startsStdThread(start)) {
        say("refused", "std::thread");
        return EAGAIN;
    }
    return real_pthread_create()(thread, attributes, start, argument);
}
