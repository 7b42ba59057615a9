// setup run as a program on a fresh member.
#include <gtest/gtest.h>

#include <string>

#include "platform/base/testing/run_program.h"
#include "setup_member.h"

namespace {

using namespace setup::testing;

const std::string kSetup = std::string(QK_BIN_DIR) + "/setup";

class SetupProgram : public SetupMember {};

}  // namespace
