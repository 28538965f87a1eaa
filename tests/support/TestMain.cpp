// Every test program runs with a QApplication on the offscreen platform.
#include <QApplication>

#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // CTest counts a run whose output shows a skip as skipped, whatever its exit status, and the
    // test framework prints a skip for every test of a suite whose set-up failed. So only a run
    // that passed says, in the words CTest looks for, that it skipped something.
    if (result == 0 && ::testing::UnitTest::GetInstance()->skipped_test_count() > 0) {
        std::printf("quorvex-test: skipped\n");
    }
    return result;
}
