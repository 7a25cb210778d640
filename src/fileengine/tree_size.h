// Room that files take on a volume: sizes rounded up to whole clusters.
#pragma once

#include <cstdint>
#include <string>

namespace vortel {

// length rounded up to a whole number of clusters; 0 stays 0.
std::uint64_t clusterRounded(std::uint64_t length, std::uint32_t clusterSize);

// The cluster size of the volume holding path; 0 when the system cannot report it.
std::uint32_t clusterSizeOf(const std::string& path);

// Adds the cluster-rounded size of every file under folder to size. Folders named like one of
// the three names (any case; empty names ignored) are left out at the top level only. A file
// whose size cannot be read counts nothing. False when a cluster size cannot be read (what
// was added so far stays added).
bool treeSizeOnDisk(const std::string& folder, std::uint64_t& size, const std::string& skipA = {},
                    const std::string& skipB = {}, const std::string& skipC = {});

}  // namespace vortel
