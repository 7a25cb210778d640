// Facts about the running process and its user.
#pragma once

#include <string>

namespace vortel::platform {

// The system's temporary folder: TMPDIR, else /tmp. No trailing separator.
std::string tempFolder();

// Full path of the running program file; empty when it cannot be read.
std::string programPath();

// The user's log-on name: the password database, else USER; empty when neither answers.
std::string userName();

// The Windows language id of the user interface, from LC_ALL, LC_MESSAGES or LANG:
// zh_TW 1028, zh_CN 2052, th 1054, anything else 1033 (English).
int uiLanguageId();

}  // namespace vortel::platform
