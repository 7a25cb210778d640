// The installed program reads no automation script and writes no automation log.
#include "gui/automation.h"

namespace vortel::gui {

std::unique_ptr<Automation> Automation::fromEnvironment() { return nullptr; }

}  // namespace vortel::gui
