/*
 * Turns a control file or a server query into an update list, and each kind of failure into a
 * message and an exit code. A command with a session builds it from sessionStartFor, which reads
 * the file once and keeps the reading, good or bad; takeControlFileList later reports it and hands
 * over the list. The loadUpdateList that takes no session reads the file itself. The wording lies
 * in reportControlFile and checkFailure, so both ways describe the same failure alike.
 */
#include "cli/update_list.h"

#include <fmt/format.h>

#include <cstring>

#include "cli/output.h"
#include "discovery/update_query.h"
#include "platform/file_system.h"
#include "platform/paths.h"

namespace vortel::cli {
namespace {

bool fromControlFile(const Options& options) { return options.xml.has_value(); }

}  // namespace

bool opensForReading(const std::string& path, std::string& problem) {
    std::string native = platform::nativePath(path);
    // Tested before opening: without a native path there is no system error for strerror to put
    // into words.
    if (native.empty()) {
        problem = "no such drive";
        return false;
    }
    platform::File file;
    if (file.open(native, platform::File::Mode::read)) return true;
    problem = std::strerror(file.lastError());
    return false;
}

int reportControlFile(const session::ControlFile& control, const std::string& path, Reply& reply) {
    switch (control.result) {
        case discovery::DocumentResult::ok:
            return kExitSuccess;
        case discovery::DocumentResult::unreadable:
            return reply.usageError(fmt::format("cannot read {}: {}", path, control.problem));
        case discovery::DocumentResult::notXml:
            return reply.usageError(fmt::format("{} is not an XML document: {}", path, control.problem));
        case discovery::DocumentResult::wrongRoot:
        case discovery::DocumentResult::misaligned:  // a refresh only
            return reply.usageError(fmt::format("{} is not an update description: {}", path, control.problem));
        case discovery::DocumentResult::untrusted:
            return reply.operationFailed(fmt::format("The control file {} is refused: {}.", path, control.problem));
    }
    // The listed results all return above, so this serves only a value outside them, with an exit
    // code but no message.
    return kExitUsage;
}

std::string checkFailure(discovery::CheckResult result, const discovery::ServerSettings& servers,
                         const std::string& reason) {
    switch (result) {
        case discovery::CheckResult::ok:
            return {};
        // The reason says whether the Internet itself could be reached.
        case discovery::CheckResult::noConnection:
        case discovery::CheckResult::serverFailed:
            return fmt::format("The update server {} could not be reached: {}.", servers.mainServerUrl,
                               reason.empty() ? "no answer" : reason);
        case discovery::CheckResult::untrusted:
            return fmt::format("The update server {} sent an update list that is refused: {}.", servers.mainServerUrl,
                               reason);
        case discovery::CheckResult::unreadable:
            // Goes on to the closing sentence, which has its own words for an empty reason.
            break;
    }
    return fmt::format("The update server {} sent an answer that cannot be used: {}.", servers.mainServerUrl,
                       reason.empty() ? "it is no update description" : reason);
}

bool loadUpdateList(const Options& options, const discovery::ServerSettings& servers, Reply& reply,
                    discovery::UpdateInfos& list, int& exitCode) {
    if (fromControlFile(options)) {
        const session::ControlFile control = session::readControlFile(*options.xml, servers.trustedKeys);
        exitCode = reportControlFile(control, *options.xml, reply);
        // Returns before the assignment, so the caller's list stays as it was when the file is no
        // good.
        if (exitCode != kExitSuccess) return false;
        list = session::updateListOf(control);
        return true;
    }
    std::string reason;
    discovery::CheckResult result =
        discovery::doCheck("", options.programIndex, options.mapIndex, list, false, servers, &reason);
    if (result == discovery::CheckResult::ok) {
        exitCode = kExitSuccess;
        return true;
    }
    exitCode = reply.operationFailed(checkFailure(result, servers, reason));
    return false;
}

session::SessionStart sessionStartFor(const Options& options) {
    session::SessionStart start;
    if (!fromControlFile(options)) return start;
    // A failed reading is stored without a message, as there is no Reply here; takeControlFileList
    // reports it when the list is wanted.
    start.control = session::readControlFile(*options.xml);
    start.controlFileName = *options.xml;
    start.controlFilePath = *options.xml;
    // Of the file's facts only this one is copied into the start's own; the others keep the values
    // of a fresh SessionStart.
    start.facts.localUpdate = start.control.facts.localUpdate;
    return start;
}

int takeControlFileList(session::UpdateSession& session, const std::string& path, Reply& reply) {
    const session::ControlFile& control = session.controlFile();
    const int exitCode = reportControlFile(control, path, reply);
    // The session's list is replaced only after a good reading; otherwise it keeps what it had.
    if (exitCode == kExitSuccess) session.state().updateList() = session::updateListOf(control);
    return exitCode;
}

bool loadUpdateList(const Options& options, session::UpdateSession& session, Reply& reply, int& exitCode) {
    // Handled here so that the file is not read a second time. Past this branch there is no --xml,
    // so the other overload goes straight to its query and fills the session's list in place.
    if (fromControlFile(options)) {
        exitCode = takeControlFileList(session, *options.xml, reply);
        return exitCode == kExitSuccess;
    }
    return loadUpdateList(options, session.servers(), reply, session.state().updateList(), exitCode);
}

}  // namespace vortel::cli
