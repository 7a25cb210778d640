// Words a person reads about an update, shared by the wizard and the automatic check: sizes as
// a file manager writes them, a device named as a file manager names it, and what a newer
// version brings. Translated; plain C++; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "discovery/update_info.h"
#include "fileengine/human_names.h"

namespace vortel::session {

// "12.5 MB", "1.9 GB" from 1 GB on; a device by its label, or its size and model.
using util::deviceName;
using util::sizeText;

// What a package downloads: its sources' sizes, or its description's own size when they give none.
std::uint64_t downloadSize(const discovery::UpdateInfo& info);

// The notice of the automatic check: what is new and how big ("Maps 2014/8/26, 1.9 GB"), for
// each map or program whose newest version differs from the recorded one, and the start of the
// first release note, cut to a line a notification can show.
std::string newVersionNotice(const discovery::UpdateInfos& list, const std::string& recordedMap,
                             const std::string& recordedProgram);

// Cut to at most limit characters (UTF-8 aware), at a blank where one is near, with an ellipsis.
std::string shortened(const std::string& text, std::size_t limit);

}  // namespace vortel::session
