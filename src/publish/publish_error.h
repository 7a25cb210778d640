// What went wrong while publishing, as one value: the kind of failure and the words for the
// publisher, each layer putting its own context in front ("KESTRA-M9/3_7/2-prog.desc: ...").
//
// Plain value; any thread.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace vortel::publish {

enum class PublishResult : int {
    published = 0,
    // A release cannot be published as it is: a device could not read or install it (an
    // unreadable archive, a missing volume, a path outside the device, a description file
    // that does not read). Nothing was published.
    releaseRefused = 1,
    // The releases folder or the output folder cannot be read or written, or the output
    // folder is not a catalog of this tool's. Nothing was published.
    folderFailed = 2,
    // Another publish into the same output folder is running.
    busy = 3,
};

struct PublishError {
    PublishResult code = PublishResult::releaseRefused;
    std::string message;

    // The same failure with context put in front: "context: message".
    PublishError withContext(const std::string& context) const {
        return PublishError{code, context + ": " + message};
    }
};

// Empty on success.
using Outcome = std::optional<PublishError>;

inline PublishError refused(std::string message) {
    return PublishError{PublishResult::releaseRefused, std::move(message)};
}
inline PublishError folderFailed(std::string message) {
    return PublishError{PublishResult::folderFailed, std::move(message)};
}

}  // namespace vortel::publish
