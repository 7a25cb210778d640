/*
 * Carries out one update action on the device by joining its parameters to a base folder and
 * handing the work to the file engine. Both entry points, execute and executeSparing, go through
 * run, which checks the parameters before it picks the handler, so the handlers rely on confined
 * paths. rename and deleteAllBut work under base1 alone, while copy reads from base2 and writes to
 * base1. Each handler's bool is passed back unchanged as the action's result.
 */
#include "install/update_actions.h"

#include "fileengine/directory_lister.h"
#include "fileengine/filename_filters.h"
#include "fileengine/install_tree.h"
#include "fileengine/util.h"
#include "platform/ascii_case.h"
#include "platform/debug_output.h"
#include "platform/file_system.h"
#include "platform/path_confinement.h"
#include "platform/paths.h"

namespace vortel {
namespace {

using discovery::ActionKind;
using discovery::UpdateAction;

// Logs the parameter and answers false, so that a caller can return the refusal directly.
bool refuse(const std::string& parameter) {
    platform::debugPrintf("refused action parameter %s\n", parameter.c_str());
    return false;
}

// base + separator + parameter, the parameter's separators made native.
std::string under(const std::string& base, const std::string& parameter) {
    return platform::joinPath(base, platform::normaliseSeparators(parameter));
}

std::vector<std::string> splitAtBlanks(const std::string& text) {
    std::vector<std::string> items;
    size_t start = 0;
    for (;;) {
        size_t blank = text.find(' ', start);
        // At the last item blank is npos, and substr clamps the huge length to the end of the
        // text. Two blanks in a row give an empty item, which matches no file name.
        items.push_back(text.substr(start, blank - start));
        if (blank == std::string::npos) return items;
        start = blank + 1;
    }
}

bool rename(const UpdateAction& action, const std::string& base1) {
    // An absent parameter counts as an empty one. Both names lie under base1, so a rename stays on
    // the device.
    const std::string from = under(base1, action.parameter1.value_or(""));
    const std::string to = under(base1, action.parameter2.value_or(""));
    FileResult r = util::moveFile(from, to);
    platform::debugPrintf("Rename %s to %s=%d\n", from.c_str(), to.c_str(), toInt(r));
    return r == FileResult::ok;
}

// The path without separators at either end, separators made native.
std::string trimmed(const std::string& path) {
    std::string normal = platform::normaliseSeparators(path);
    // A path of separators alone becomes empty, the same form as the base folder itself, so the
    // two compare equal.
    normal.erase(0, normal.find_first_not_of(platform::kPathSeparator));
    while (!normal.empty() && normal.back() == platform::kPathSeparator) normal.pop_back();
    return normal;
}

// The names of the files of spared that lie directly in folder (relative to the same base).
std::vector<std::string> sparedIn(const std::string& folder, const std::vector<std::string>& spared) {
    const std::string wanted = trimmed(folder);
    std::vector<std::string> names;
    for (const std::string& entry : spared) {
        const std::string file = trimmed(entry);
        const std::size_t cut = file.rfind(platform::kPathSeparator);
        // A file without a separator lies in the base folder, so its parent is empty.
        const std::string parent = cut == std::string::npos ? std::string() : file.substr(0, cut);
        // For folder "/Navi", the entry "Navi/user.dat" gives "user.dat", while "Navi/a/b.dat" is
        // passed over because its parent is "Navi/a". Without a separator cut + 1 wraps to 0 and
        // the whole name is taken.
        if (!file.empty() && platform::equalsIgnoringCase(parent, wanted)) names.push_back(file.substr(cut + 1));
    }
    return names;
}

bool deleteAllBut(const UpdateAction& action, const std::string& base1, const std::vector<std::string>& spared) {
    const std::string keep = action.parameter2.value_or("");
    // Comes before the spared names are added, so that they alone never turn an action without a
    // keep list into a deletion.
    if (keep.empty()) return true;
    std::vector<std::string> keepList = splitAtBlanks(keep);
    // The spared names join the list after the split, so a name with a blank in it stays whole.
    for (std::string& name : sparedIn(action.parameter1.value_or(""), spared)) keepList.push_back(std::move(name));
    const std::string dir = under(base1, action.parameter1.value_or(""));
    // A link (or a file) standing for the folder would list a folder that is not the device's.
    const std::string native = platform::nativePath(dir);
    if (platform::exists(native) && !platform::isDirectory(native)) return refuse(dir);
    DirectoryLister lister(dir);
    // The names are collected before the first deletion, so deleting does not disturb the listing.
    const std::vector<std::string> names = lister.listEntries(nullptr);
    for (const std::string& name : names) {
        bool kept = false;
        for (const std::string& item : keepList) kept = kept || platform::equalsIgnoringCase(name, item);
        if (kept) continue;
        std::string path = platform::joinPath(dir, name);
        FileResult r = util::deleteFile(path, true);
        // A failed deletion is logged and the loop goes on; it does not fail the action.
        platform::debugPrintf("deleteFile(%s)=%d\n", path.c_str(), toInt(r));
    }
    return true;
}

bool copy(const UpdateAction& action, const std::string& base1, const std::string& base2,
          HeldBackProgram* heldBack, Progress* progress) {
    // Without a package folder the source would be a folder of the computer's own drive.
    if (base2.empty()) return refuse(action.parameter2.value_or(""));
    // An empty parameter stands for the whole base. With parameter1 "Navi" and parameter2 empty,
    // the entire package folder is merged into base1's "Navi". The dereference is reached only
    // when the parameter is present and not empty.
    const std::string destination =
        action.parameter1.value_or("").empty() ? base1 : under(base1, *action.parameter1);
    const std::string source =
        action.parameter2.value_or("").empty() ? base2 : under(base2, *action.parameter2);
    InstallCopier job;
    return installTree(job, source, destination, heldBack, progress) ==
           InstallTreeResult::ok;
}

bool run(const UpdateAction& action, const std::string& base1, const std::string& base2,
         HeldBackProgram* heldBack, Progress* progress, const std::vector<std::string>& spared) {
    // Both parameters are checked before anything is touched, even one the action does not use; an
    // absent one passes.
    for (const auto& parameter : {action.parameter1, action.parameter2}) {
        if (parameter && !platform::isConfinedRelativePath(*parameter)) return refuse(*parameter);
    }
    switch (action.kind) {
        case ActionKind::rename:
            return rename(action, base1);
        case ActionKind::deleteAllBut:
            return deleteAllBut(action, base1, spared);
        case ActionKind::copy:
            return copy(action, base1, base2, heldBack, progress);
        default:
            return false;
    }
}

}  // namespace

bool execute(const UpdateAction& action, const std::string& base1, const std::string& base2,
             HeldBackProgram* heldBack, Progress* progress) {
    // With no spared files, deleteAllBut keeps just the names in parameter2.
    return run(action, base1, base2, heldBack, progress, {});
}

bool executeSparing(const UpdateAction& action, const std::string& base1, const std::vector<std::string>& spared) {
    // The empty base2 makes a copy action be refused here, so the null heldBack and progress are
    // never used.
    return run(action, base1, "", nullptr, nullptr, spared);
}

}  // namespace vortel
