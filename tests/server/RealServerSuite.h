#pragma once
// Shared by the suites that run against the real local server.

#include <gtest/gtest.h>

#include "services/IBIntf.h"
#include "support/Firebird.h"

// One server-owned folder for a whole suite, with the real client library bound afresh; every
// test stops at once where no server answers.
class RealServerSuite : public ::testing::Test {
protected:
    // For a suite's SetUpTestSuite; false (and no folder) when no server answers.
    static bool OpenSuiteFolder() {
        ReleaseClientLibrary();
        qunsetenv("QUORVEX_FBCLIENT");
        if (!fbtest::ServerReachable()) {
            return false;
        }
        folder_ = new fbtest::ServerFolder();
        return true;
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }
    void SetUp() override { REQUIRE_FIREBIRD(); }

    static inline fbtest::ServerFolder* folder_ = nullptr;
};
