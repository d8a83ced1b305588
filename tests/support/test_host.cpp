/*
 * Starts a host run and connects the module before the tests, then ends the run after them.
 */
#include "tests/support/test_host.h"

#include <gtest/gtest.h>

extern "C" const void* mcn_main(HostGlobal* gcbAnchor, void* processAnchor);

namespace {

class HostEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        qev::beginRun();
        ASSERT_NE(mcn_main(qev::hostGlobal(), qev::processAnchor()), nullptr);
    }
    void TearDown() override { qev::endRun(); }
};

// GoogleTest owns and deletes the environment; the initializer registers it ahead of
// RUN_ALL_TESTS.
const auto* environment = ::testing::AddGlobalTestEnvironment(new HostEnvironment);

}  // namespace
