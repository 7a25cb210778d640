// Small key=value files that must survive a crash or a power cut whole: the settings, the
// install journal, the autostart entry.
#pragma once

#include <sys/types.h>

#include <string>

namespace vortel::platform {

// Replaces the file at path with content so that afterwards, even after a power cut, it holds
// either the old content or the new one, never a part: written to a temporary file beside it,
// flushed, renamed over it, and the folder flushed. A file that existed keeps its permissions;
// a new one gets newFileMode less the umask. False when a step fails; the old file is then as
// it was and no temporary file is left.
bool writeFileAtomically(const std::string& path, const std::string& content, mode_t newFileMode = 0644);

}  // namespace vortel::platform
