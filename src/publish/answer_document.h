// The documents a catalog serves: the update answer of one index pair (root "updateinfos", read
// by the device's update query) and the version answer of one program build (root "device").
// Any thread; builds text only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/digest.h"
#include "publish/publish_error.h"
#include "publish/release_description.h"

namespace vortel::publish {

struct AnswerSource {
    std::string uri;
    std::uint64_t size = 0;
    discovery::PackageDigest digest;
};

struct AnswerEntry {
    const ReleaseDescription* description = nullptr;
    std::vector<std::string> devices;  // "supporteddevices": the model first
    std::uint64_t unpackedBytes = 0;
    std::vector<AnswerSource> sources;
};

// The update answer, UTF-8 XML, one description per entry in order.
std::string updateAnswer(const std::vector<AnswerEntry>& entries);

// The version answer for one build: <device version="..."/>; an empty version gives a "device"
// root without one (a build the server does not know).
std::string versionAnswer(const std::string& version);

// Reads the answer back with the device's own reader and refuses it unless every entry comes
// back as a description of its type with all of its sources, so that nothing is dropped on a
// device without a word.
Outcome checkAnswerReadsBack(std::string_view document, const std::vector<AnswerEntry>& entries);

}  // namespace vortel::publish
