// The installed program reads no automation script and writes no automation log.
#include "wizard/automation.h"

namespace vortel::wizard {

std::unique_ptr<Automation> Automation::fromEnvironment(UIManager&) { return nullptr; }

}  // namespace vortel::wizard
