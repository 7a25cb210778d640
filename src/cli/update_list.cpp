/*
 * Fills an update list from a control file or from one server query, and turns a failure into the
 * user's message and an exit code. For a session, sessionStartFor reads the control file and keeps
 * the result, even a failed one; takeControlFileList later reports it or puts its list into the
 * session's state. With --xml, a session must therefore be built from sessionStartFor before its
 * form of loadUpdateList runs. The form without a session reads the file itself.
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
    // An empty native path is reported as a missing drive, without trying to open it.
    if (native.empty()) {
        problem = "no such drive";
        return false;
    }
    platform::File file;
    if (file.open(native, platform::File::Mode::read)) return true;
    problem = std::strerror(file.lastError());
    return false;
}

bool reportControlFile(const session::ControlFile& control, const std::string& path, Reply& reply) {
    switch (control.result) {
        case discovery::DocumentResult::ok:
            return true;
        case discovery::DocumentResult::unreadable:
            reply.usageError(fmt::format("cannot read {}: {}", path, control.problem));
            return false;
        case discovery::DocumentResult::notXml:
            reply.usageError(fmt::format("{} is not an XML document: {}", path, control.problem));
            return false;
        case discovery::DocumentResult::wrongRoot:
        case discovery::DocumentResult::misaligned:  // a refresh only
            reply.usageError(fmt::format("{} is not an update description: {}", path, control.problem));
            return false;
    }
    // A result that matches no case counts as not read.
    return false;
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
        case discovery::CheckResult::unreadable:
            // Leaves the switch for the message below, which blames the answer and not the
            // connection.
            break;
    }
    return fmt::format("The update server {} sent an answer that cannot be used: {}.", servers.mainServerUrl,
                       reason.empty() ? "it is no update description" : reason);
}

bool loadUpdateList(const Options& options, const discovery::ServerSettings& servers, Reply& reply,
                    discovery::UpdateInfos& list, int& exitCode) {
    if (fromControlFile(options)) {
        const session::ControlFile control = session::readControlFile(*options.xml);
        exitCode = reportControlFile(control, *options.xml, reply) ? kExitSuccess : kExitUsage;
        // The list is assigned only after a good reading, so a failed file leaves the caller's
        // list as it was.
        if (exitCode != kExitSuccess) return false;
        list = session::updateListOf(control);
        return true;
    }
    std::string reason;
    // doCheck gets the caller's list itself, so what it holds after a failed query is up to
    // doCheck.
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
    // The reading is not judged here: a failure travels in start.control until takeControlFileList
    // reports it.
    start.control = session::readControlFile(*options.xml);
    start.controlFileName = *options.xml;
    start.controlFilePath = *options.xml;
    start.facts.localUpdate = start.control.facts.localUpdate;
    return start;
}

bool takeControlFileList(session::UpdateSession& session, const std::string& path, Reply& reply) {
    // path serves the messages only; the content is the session's earlier reading, so the file is
    // not opened again.
    const session::ControlFile& control = session.controlFile();
    if (!reportControlFile(control, path, reply)) return false;
    session.state().updateList() = session::updateListOf(control);
    return true;
}

bool loadUpdateList(const Options& options, session::UpdateSession& session, Reply& reply, int& exitCode) {
    if (fromControlFile(options)) {
        const bool taken = takeControlFileList(session, *options.xml, reply);
        exitCode = taken ? kExitSuccess : kExitUsage;
        return taken;
    }
    // These arguments pick the other overload, whose own --xml test is false here, so it goes
    // straight to the query.
    return loadUpdateList(options, session.servers(), reply, session.state().updateList(), exitCode);
}

}  // namespace vortel::cli
