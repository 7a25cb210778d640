/*
 * Formats diagnostic lines and passes them to one replaceable sink guarded by a mutex. The
 * environment is read once, when the channel is first used; changing the variables later has no
 * effect.
 */
#include "platform/debug_output.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace vortel::platform {
namespace {

DebugSink sinkFromEnvironment() {
    // Checked first, so the file wins when both variables are set.
    if (const char* file = std::getenv("VORTEL_DEBUG_FILE"); file != nullptr && *file != '\0') {
        std::string path = file;
        return [path](std::string_view line) {
            if (std::FILE* out = std::fopen(path.c_str(), "a")) {
                std::fwrite(line.data(), 1, line.size(), out);
                std::fclose(out);
            }
        };
    }
    if (const char* flag = std::getenv("VORTEL_DEBUG"); flag != nullptr && std::string_view(flag) == "1") {
        return [](std::string_view line) { std::fwrite(line.data(), 1, line.size(), stderr); };
    }
    return {};
}

struct SinkHolder {
    std::mutex mutex;
    DebugSink sink = sinkFromEnvironment();
};

SinkHolder& holder() {
    static SinkHolder instance;
    return instance;
}

}  // namespace

void debugPrintf(const char* format, ...) {
    SinkHolder& h = holder();
    {
        // An early look that spares the formatting when lines are dropped; the lock is not held
        // while the text is built, hence the second check below.
        std::lock_guard lock(h.mutex);
        if (!h.sink) return;
    }
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // Measuring uses up copy and leaves args for the real pass: "%d\n" with 42 gives 3, and 4 is
    // then passed to make room for the terminator.
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
    va_end(args);

    std::lock_guard lock(h.mutex);
    // The sink runs under the lock, so it must not call back into this channel.
    if (h.sink) h.sink(text);
}

DebugSink setDebugSink(DebugSink sink) {
    SinkHolder& h = holder();
    std::lock_guard lock(h.mutex);
    std::swap(h.sink, sink);
    return sink;
}

}  // namespace vortel::platform
