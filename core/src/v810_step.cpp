// The interpreter instantiated for the console's own bus.

#include "korvane/interconnect.h"
#include "korvane/v810.h"
#include "v810_execute.h"

namespace korvane {

StepResult V810::step(Interconnect& interconnect) {
  return step_on(interconnect);
}

}  // namespace korvane
