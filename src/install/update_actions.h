// Carrying out the file actions of an update description: rename, deleteAllBut and copy.
//
// Parameters come from the update server or a control file, so each must stay inside its
// base: a parameter that is absolute or climbs out with ".." is refused (debug line) and the
// action fails. Pre- and post-actions run on the GUI thread, package actions on the install
// job's worker thread; never two lists at once.
#pragma once

#include <string>
#include <vector>

#include "discovery/update_info.h"
#include "fileengine/install_tree.h"
#include "fileengine/progress.h"

namespace vortel {

// Runs one action. base1 is the device root ("E:"); base2 the unpacked package folder the
// action belongs to, or empty (pre- and post-actions). heldBack is the install's held-back
// program, which a copy leaves out and notes (none: nothing is held back).
//   rename        base1/parameter1 -> base1/parameter2, never replacing ("Rename %s to %s=%d")
//   deleteAllBut  every file of base1/parameter1 except the blank-separated names of parameter2
//                 (any case); sub-folders stay; an empty parameter2 deletes nothing
//   copy          the content of base2/parameter2 merged into base1/parameter1 (either
//                 parameter may be empty); refused without a base2
// No action follows a link on the device: the folders of a parameter are entered without
// following links, a link is never renamed, written through or listed, and deleteAllBut on a
// link is refused.
// True on success; false for a refused or unknown action, a rename that failed, or a copy that
// did not copy every file whole.
bool execute(const discovery::UpdateAction& action, const std::string& base1, const std::string& base2,
             HeldBackProgram* heldBack, Progress* progress);

// Runs a pre- or post-action (no package folder, nothing held back, no progress) as execute
// does, except that a deleteAllBut also keeps every file that spared names (paths relative to
// base1, either separator, any letter case): the user's files that the run copied back.
bool executeSparing(const discovery::UpdateAction& action, const std::string& base1,
                    const std::vector<std::string>& spared);

}  // namespace vortel
