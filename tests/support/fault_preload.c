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
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

typedef int (*OpenFunction)(const char*, int, ...);
typedef int (*OpenAtFunction)(int, const char*, int, ...);
typedef int (*CloseFunction)(int);

/* What the environment asked for, read once when the library is loaded. */
static const char* eioOnOpen;
static const char* corruptOnClose;
static const char* detachOnClose;
static const char* detachMount;

/* Set once a one-time fault has fired. */
static int corruptFired;
static int detachFired;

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

static const char* setting(const char* name) {
    const char* value = getenv(name);
    return value != NULL && *value != '\0' ? value : NULL;
}

__attribute__((constructor)) static void readSettings(void) {
    eioOnOpen = setting("VORTEL_FAULT_EIO_ON_OPEN");
    corruptOnClose = setting("VORTEL_FAULT_CORRUPT_ON_CLOSE");
    detachOnClose = setting("VORTEL_FAULT_DETACH_ON_CLOSE");
    detachMount = setting("VORTEL_FAULT_DETACH_MOUNT");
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

static void detach(const char* path) {
    if (umount2(detachMount, MNT_DETACH) != 0) {
        say("cannot detach", detachMount);
        return;
    }
    rmdir(detachMount);
    say("detached the device after", path);
}

/* The path of a descriptor open for writing when a close fault may concern it. */
static int writtenPath(int fd, char* path, size_t size) {
    if (corruptOnClose == NULL && detachOnClose == NULL) return 0;
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) return 0;
    return descriptorPath(fd, path, size);
}

static int openMode(int flags, va_list arguments) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(arguments, int) : 0;
}

int open(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    int mode = openMode(flags, arguments);
    va_end(arguments);
    if (failsReading(AT_FDCWD, path, flags)) {
        errno = EIO;
        return -1;
    }
    return real_open()(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    int mode = openMode(flags, arguments);
    va_end(arguments);
    if (failsReading(AT_FDCWD, path, flags)) {
        errno = EIO;
        return -1;
    }
    return real_open64()(path, flags, mode);
}

int openat(int folder, const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    int mode = openMode(flags, arguments);
    va_end(arguments);
    if (failsReading(folder, path, flags)) {
        errno = EIO;
        return -1;
    }
    return real_openat()(folder, path, flags, mode);
}

int openat64(int folder, const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    int mode = openMode(flags, arguments);
    va_end(arguments);
    if (failsReading(folder, path, flags)) {
        errno = EIO;
        return -1;
    }
    return real_openat64()(folder, path, flags, mode);
}

int close(int fd) {
    char path[PATH_MAX];
    if (!writtenPath(fd, path, sizeof path)) return real_close()(fd);
    if (corruptOnClose != NULL && endsWith(path, corruptOnClose) && takeOnce(&corruptFired)) corrupt(fd, path);
    int result = real_close()(fd);
    if (detachOnClose != NULL && detachMount != NULL && endsWith(path, detachOnClose) && takeOnce(&detachFired)) {
        int closeError = errno;
        detach(path);
        errno = closeError;
    }
    return result;
}
