// Builds the dialog of each wizard step.
#pragma once

#include "gui/step_sequence.h"

class wxDialog;

namespace vortel::gui {

class StepHost;

// A new dialog for the step, owned by the caller (destroy it with Destroy()).
wxDialog* makeStepDialog(StepHost& controller, Step step);

}  // namespace vortel::gui
