// The debug output channel: short diagnostic lines that the user never sees.
//
// Lines go to one sink. By default the sink is chosen from the environment on first use:
// VORTEL_DEBUG=1 writes to stderr, VORTEL_DEBUG_FILE=PATH appends to that file, otherwise
// lines are dropped. Tests install their own sink. Safe to call from any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace vortel::platform {

using DebugSink = std::function<void(std::string_view line)>;

// Formats like printf and hands the text to the sink unchanged (callers end lines with "\n").
void debugPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Replaces the sink; returns the previous one. An empty sink drops every line.
DebugSink setDebugSink(DebugSink sink);

}  // namespace vortel::platform
