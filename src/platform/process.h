// Facts about the running process and its user.
#pragma once

#include <string>

namespace vortel::platform {

// The system's temporary folder: TMPDIR, else /tmp. No trailing separator.
std::string tempFolder();

// The temporary folder for files that must outlive a restart: TMPDIR, else /var/tmp (the
// system empties /tmp at boot). Earlier versions kept their work folder there; it is looked at
// only to finish an install they journalled. No trailing separator.
std::string lastingTempFolder();

// Full path of the running program file; empty when it cannot be read.
std::string programPath();

// The user's log-on name: the password database, else USER; empty when neither answers.
std::string userName();

// The Windows language id of the user interface, from LC_ALL, LC_MESSAGES or LANG:
// zh_TW 1028, zh_CN 2052, th 1054, anything else 1033 (English).
int uiLanguageId();

}  // namespace vortel::platform
