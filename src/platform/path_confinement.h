// Whether a path read from outside (an update description, an archive entry) stays below the
// folder it is joined to. '/' and '\\' both separate, as the device's paths are written either way.
#pragma once

#include <string_view>

namespace vortel::platform {

// True for a ".." component anywhere in path.
bool hasParentComponent(std::string_view path);

// True when path, read as a relative path, stays below whatever it is joined to: no leading
// separator, no drive "X:", no ".." component. Checked before any such text is joined to a base.
bool isConfinedRelativePath(std::string_view path);

}  // namespace vortel::platform
