// Every test program runs with a QApplication on the offscreen platform.
#include <QApplication>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

namespace {

using ::testing::TestEventListener;
using ::testing::TestInfo;
using ::testing::UnitTest;

// The framework's own printer, except for the tests it does not run because their suite's
// set-up failed: it would show them as skipped, and CTest counts a run whose output shows a skip
// as skipped, whatever its exit status. They are shown as failed instead.
class SetUpFailurePrinter : public TestEventListener {
public:
    explicit SetUpFailurePrinter(TestEventListener* inner) : inner_(inner) {}

    void OnTestProgramStart(const UnitTest& unit) override { inner_->OnTestProgramStart(unit); }
    void OnTestIterationStart(const UnitTest& unit, int iteration) override {
        inner_->OnTestIterationStart(unit, iteration);
    }
    void OnEnvironmentsSetUpStart(const UnitTest& unit) override {
        inner_->OnEnvironmentsSetUpStart(unit);
    }
    void OnEnvironmentsSetUpEnd(const UnitTest& unit) override {
        inner_->OnEnvironmentsSetUpEnd(unit);
    }
    void OnTestSuiteStart(const ::testing::TestSuite& suite) override {
        inner_->OnTestSuiteStart(suite);
    }
#ifndef GTEST_REMOVE_LEGACY_TEST_CASEAPI_
    // The framework's printer still answers to the older names.
    void OnTestCaseStart(const ::testing::TestCase& suite) override {
        inner_->OnTestCaseStart(suite);
    }
    void OnTestCaseEnd(const ::testing::TestCase& suite) override {
        inner_->OnTestCaseEnd(suite);
    }
#endif
    void OnTestStart(const TestInfo& test) override {
        inner_->OnTestStart(test);
    }
    void OnTestDisabled(const TestInfo& test) override {
        inner_->OnTestDisabled(test);
    }
    void OnTestPartResult(const ::testing::TestPartResult& result) override {
        inner_->OnTestPartResult(result);
    }
    void OnTestEnd(const TestInfo& test) override {
        const ::testing::TestSuite* suite = UnitTest::GetInstance()->current_test_suite();
        if (test.result()->Skipped() && suite != nullptr &&
            suite->ad_hoc_test_result().HasFatalFailure()) {
            ++notRun_;
            std::printf("[  FAILED  ] %s.%s: its suite's set-up failed\n", test.test_suite_name(),
                        test.name());
            return;
        }
        inner_->OnTestEnd(test);
    }
    void OnTestSuiteEnd(const ::testing::TestSuite& suite) override {
        inner_->OnTestSuiteEnd(suite);
    }
    void OnEnvironmentsTearDownStart(const UnitTest& unit) override {
        inner_->OnEnvironmentsTearDownStart(unit);
    }
    void OnEnvironmentsTearDownEnd(const UnitTest& unit) override {
        inner_->OnEnvironmentsTearDownEnd(unit);
    }
    void OnTestIterationEnd(const UnitTest& unit, int iteration) override {
        if (notRun_ == 0) {
            inner_->OnTestIterationEnd(unit, iteration);
            return;
        }
        // The framework's summary would list those tests as skipped.
        std::printf("[==========] %d tests from %d test suites ran.\n", unit.test_to_run_count(),
                    unit.test_suite_to_run_count());
        std::printf("[  FAILED  ] %d tests not run: their suite's set-up failed.\n", notRun_);
        std::fflush(stdout);
    }
    void OnTestProgramEnd(const UnitTest& unit) override {
        inner_->OnTestProgramEnd(unit);
    }

private:
    std::unique_ptr<TestEventListener> inner_;
    int notRun_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::TestEventListeners& listeners = UnitTest::GetInstance()->listeners();
    TestEventListener* printer = listeners.Release(listeners.default_result_printer());
    if (printer != nullptr) {
        listeners.Append(new SetUpFailurePrinter(printer));
    }
    return RUN_ALL_TESTS();
}
