// Installs the platform services of the target before any test runs, as a
// front end does at its start.

#include <gtest/gtest.h>

#include "platform/services.h"

namespace {

class SystemServices : public ::testing::Environment {
 public:
  void SetUp() override { fennrow::platform::InstallSystemServices(); }
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new SystemServices);

}  // namespace
