// The module entry refuses a host it cannot work with before it stores anything: a global
// control block with a wrong eye-catcher, or a routine vector shorter than the one the module
// was built against. A good host gets the image-information block.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/test_host.h"

extern "C" const void* mcn_main(HostGlobal* gcbAnchor, void* processAnchor);

namespace {

TEST(ModuleEntry, RefusesAWrongEyeCatcherOrAShortVectorAndStoresNothing) {
    HostGlobal* const host = v_global_gcb_anchor;
    void* const process = v_global_pidb_anchor;
    ASSERT_NE(host, nullptr);

    HostGlobal wrongEye = *host;
    wrongEye.eyeCatcher = HOST_GLOBAL_EYE ^ 1u;
    HostVector shortVector = *host->vector;
    shortVector.routineCount = HOST_VECTOR_ROUTINES - 1;
    HostGlobal shortHost = *host;
    shortHost.vector = &shortVector;
    HostGlobal noVector = *host;
    noVector.vector = nullptr;
    int marker = 0;

    const struct {
        const char* what;
        HostGlobal* anchor;
    } refused[] = {{"wrong eye-catcher", &wrongEye}, {"short vector", &shortHost}, {"no vector", &noVector},
                   {"no anchor", nullptr}};
    for (const auto& c : refused) {
        EXPECT_EQ(mcn_main(c.anchor, &marker), nullptr) << c.what;
        EXPECT_EQ(v_global_gcb_anchor, host) << c.what << ": the global anchor was replaced";
        EXPECT_EQ(v_global_pidb_anchor, process) << c.what << ": the process anchor was replaced";
    }

    // The host's own block and a copy of it are accepted; the copy's anchors are stored.
    HostGlobal copy = *host;
    const void* info = mcn_main(&copy, &marker);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(std::memcmp(info, IMAGE_EYE_CATCHER, sizeof IMAGE_EYE_CATCHER - 1), 0);
    EXPECT_EQ(v_global_gcb_anchor, &copy);
    EXPECT_EQ(v_global_pidb_anchor, &marker);
    EXPECT_NE(mcn_main(host, process), nullptr);
    EXPECT_EQ(v_global_gcb_anchor, host);
}

}  // namespace
