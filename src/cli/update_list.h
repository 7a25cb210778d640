// Where the discovery subcommands get their update list and update session: the control file
// named by --xml, or else one query of the update servers. Main thread only.
#pragma once

#include <string>

#include "cli/options.h"
#include "cli/output.h"
#include "discovery/server_settings.h"
#include "discovery/update_info.h"
#include "discovery/update_query.h"
#include "session/control_file.h"
#include "session/update_session.h"

namespace vortel::cli {

// True when the file at path (native or device path) opens for reading; else problem says why.
bool opensForReading(const std::string& path, std::string& problem);

// kExitSuccess when the control file at path was read; else the reason is printed, as a usage
// error (kExitUsage) for a file that is no update description, as the operation's failure
// (kExitFailure) for one that the trusted keys refuse.
int reportControlFile(const session::ControlFile& control, const std::string& path, Reply& reply);

// The list from --xml when given, else from one doCheck against servers (never an implicit
// control file). False when the file cannot be read (kExitUsage) or the query fails
// (kExitFailure); the message, which names the server and the reason, is reported.
bool loadUpdateList(const Options& options, const discovery::ServerSettings& servers, Reply& reply,
                    discovery::UpdateInfos& list, int& exitCode);

// Why a query of the update servers failed, in words that name the server.
std::string checkFailure(discovery::CheckResult result, const discovery::ServerSettings& servers,
                         const std::string& reason);

// How a subcommand's update session starts: with --xml, from the control file, read here once
// (in local-update mode when its first source is a local file, as the program decides at
// start-up; the device is found by its folder alone, so no model is taken from it); without,
// as a run that asks the servers.
session::SessionStart sessionStartFor(const Options& options);

// The session's reading of the control file as the check step takes it: its list into the
// session's list, with the fixed post-action. Else the reason is printed and the exit code
// returned, as reportControlFile gives it.
int takeControlFileList(session::UpdateSession& session, const std::string& path, Reply& reply);

// loadUpdateList into the session's list, with its servers: the session's reading of the
// control file when --xml named one, else one doCheck.
bool loadUpdateList(const Options& options, session::UpdateSession& session, Reply& reply, int& exitCode);

}  // namespace vortel::cli
