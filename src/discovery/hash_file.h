// The digest of a whole file: downloads, device identification and the offline check prove
// package and program files with it.
#pragma once

#include <string>

#include "discovery/digest.h"

namespace vortel::discovery {

// Fills out with the MD5 or SHA-1 of every byte of the file at path, a native path or a device
// path ("E:/Navi/prog.exe", resolved with platform::nativePath). The file is read in large
// pieces and never held in memory whole. False, with out unchanged, when the file cannot be
// opened (a folder cannot) or a read fails. Any thread; blocks it for the whole read.
bool hashFile(const std::string& path, DigestAlgorithm algorithm, PackageDigest& out);

}  // namespace vortel::discovery
