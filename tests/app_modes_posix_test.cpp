// Quenby's modes where only POSIX can stage the case: a named pipe in a
// folder, and Ctrl+C reaching the program (on Windows Quenby is a GUI
// program, with no console for Ctrl+C to come from).
#include "tests/app_test_support.h"

using namespace app_test;

namespace {

class ModesPosix : public ::testing::Test {
protected:
    TempDir dir{"quenby-test"};
    void SetUp() override { ASSERT_FALSE(dir.path.empty()); }
};

TEST_F(ModesPosix, AShotOntoANamedPipeIsRefusedAndThePipeStays) {
    ASSERT_TRUE(dir.make_fifo("pipe.png"));
    Ran r = run(dir.path, {quenby(), "--shot", "pipe.png", "--size", "64x48"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "Quenby: can't write pipe.png: it's a named pipe, not a file\n");
    EXPECT_EQ(test_file_info(dir.file("pipe.png")).kind, TEST_FILE_FIFO);
}

TEST_F(ModesPosix, CtrlCEndsServeCleanly) {
    Child q;
    start_quenby(&q, dir.path, {"--serve"});
    ASSERT_TRUE(wait_session(q, dir.path, 30)) << q.err();
    EXPECT_TRUE(test_process_signal(q.pid, TEST_SIGNAL_INTERRUPT));
    EXPECT_EQ(q.wait(10), 0) << q.err();
    EXPECT_FALSE(dir.exists(".qor/session.json"));
}

}  // namespace
