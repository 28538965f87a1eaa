#pragma once
// Shared by the suites that run against the real local server.

#include <gtest/gtest.h>

#include "support/Firebird.h"

// One server-owned folder for a whole suite, and the suite's own binding of the real client
// library; every test stops at once where no server answers.
class RealServerSuite : public ::testing::Test {
protected:
    // For a suite's SetUpTestSuite; false (and no folder) when no server answers.
    static bool OpenSuiteFolder() {
        client_ = new fbtest::RealClient();
        if (!fbtest::ServerReachable()) {
            return false;
        }
        folder_ = new fbtest::ServerFolder();
        return true;
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
        delete client_;
        client_ = nullptr;
    }
    void SetUp() override { REQUIRE_FIREBIRD(); }

    static ClientBinding& Client() { return *client_; }

    static inline fbtest::ServerFolder* folder_ = nullptr;
    static inline fbtest::RealClient* client_ = nullptr;
};
