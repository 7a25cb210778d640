// The digest of a whole file: downloads, device identification and the offline check prove
// package and program files with it.
#pragma once

#include <string>

#include "discovery/digest.h"

namespace vortel::discovery {

// Fills out with the MD5 or SHA-1 of every byte of the file at path, a native path or a device
// path ("E:/Navi/prog.exe", resolved with platform::nativePath). The file is read in large
// pieces and never held in memory whole. False, with out unchanged, when the file cannot be
// opened or a read fails. Only a regular file is opened: a folder, a FIFO, a device, and a
// symbolic link anywhere below the drive's mount point (for a native path: the file itself)
// are refused (platform::openRegularFile). Any thread; blocks it for the whole read.
bool hashFile(const std::string& path, DigestAlgorithm algorithm, PackageDigest& out);

}  // namespace vortel::discovery
