#include "ShellTestSupport.h"

namespace
{
[[maybe_unused]] auto* environment = ::testing::AddGlobalTestEnvironment(new shelltest::JuceEnvironment);
} // namespace
