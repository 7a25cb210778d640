// The JSON forms of update records, shared by every subcommand that prints them (parse, check,
// download) so that a record looks the same wherever it appears.
#pragma once

#include "cli/output.h"
#include "discovery/digest.h"
#include "discovery/update_info.h"

namespace vortel::cli {

// {"algorithm": "md5"|"sha1", "value": lower-case hex ("" while no bytes are set)}
Json toJson(const discovery::PackageDigest& digest);

// {"kind", "parameter1", "parameter2"}; an absent parameter is null.
Json toJson(const discovery::UpdateAction& action);

// Every field of the record; each source also carries its local "fileName".
Json toJson(const discovery::UpdateInfo& info);

// An array of records in list order.
Json toJson(const discovery::UpdateInfos& list);

// A version's text; null when it could not be identified.
Json versionJson(const discovery::Version& version);

}  // namespace vortel::cli
