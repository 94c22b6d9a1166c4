// Every interpreter test program runs with the parts wired together as the
// interpreter wires them at start-up.
#include <gtest/gtest.h>

#include "interp/main/wiring.h"

namespace {

class WiredParts : public ::testing::Environment {
 public:
  void SetUp() override { interp::main::wire_parts(); }
};

[[maybe_unused]] ::testing::Environment* const g_wired = ::testing::AddGlobalTestEnvironment(new WiredParts);

}  // namespace
