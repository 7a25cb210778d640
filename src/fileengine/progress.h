// Progress of a long job, reported as bytes done and bytes in all.
#pragma once

#include <cstdint>

namespace vortel {

// Called on the worker thread after each chunk with the low 32 bits of the job's 64-bit
// counters; context is passed through unchanged. A null callback reports nothing. Callbacks
// only store the numbers for the dialog's timer and never block.
using ProgressCallback = void (*)(std::uint32_t done, std::uint32_t total, void* context);

inline std::uint32_t low32(std::uint64_t value) { return static_cast<std::uint32_t>(value); }

}  // namespace vortel
