// The fuzz targets of the core, over their seeds and every input that once broke them.

#include <gtest/gtest.h>

#include "../../fuzz/image_target.h"
#include "../../fuzz/machine_target.h"
#include "../../fuzz/replay.h"
#include "../../fuzz/state_target.h"

namespace korvane {
namespace {

TEST(FuzzRegression, ImageInputs) {
  fuzz::replay_inputs("image", fuzz::image_target);
}

TEST(FuzzRegression, MachineInputs) {
  fuzz::replay_inputs("machine", fuzz::machine_target);
}

TEST(FuzzRegression, StateInputs) {
  fuzz::replay_inputs("state", fuzz::state_target);
}

}  // namespace
}  // namespace korvane
