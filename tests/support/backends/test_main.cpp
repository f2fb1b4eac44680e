// The main of every test binary: the real backends, then the tests.
#include <gtest/gtest.h>

#include "support/backends/real_backends.h"

int main(int argc, char** argv) {
  testing_support::InstallRealBackends();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
