// Pictures of the shell where only POSIX can stage the case: a named pipe, a
// socket or a device in a folder where the picture's file should go.
#include "tests/shell_picture_fixture.h"

using namespace shell_picture;

namespace {

TEST_F(ShellPictureTest, APipeSocketOrDeviceInTheWayIsRefusedAndLeftAsItWas) {
    ASSERT_TRUE(dir.make_fifo("pipe.png"));
    ASSERT_TRUE(dir.make_socket("sock.png"));
    // make_device returns an empty path when no device can be staged here, so the device case is
    // added only when one exists.
    std::string device = dir.make_device("null.png");
    std::vector<std::pair<std::string, std::string>> in_the_way = {{dir.file("pipe.png"), "a named pipe"},
                                                                   {dir.file("sock.png"), "a socket"}};
    if (!device.empty()) in_the_way.push_back({device, "a device"});
    for (const auto& target : in_the_way) {
        // Kind and id taken before the run let the test show that the refused screenshot neither
        // removed nor replaced what was in the way.
        TestFileInfo before = test_file_info(target.first);
        EXPECT_EQ(run(R"({"op":"screenshot","args":{"file":")" + target.first + R"(","width":64,"height":48}})"),
                  R"({"ok":false,"error":{"code":"io_error","message":"can't write )" + target.first + ": it's " +
                      target.second + R"(, not a file","fix":"Give screenshot the name of a file, such as shot.png."}})");
        TestFileInfo after = test_file_info(target.first);
        // Stops at once if the target vanished, since comparing its kind and id would then prove
        // nothing.
        ASSERT_NE(after.kind, TEST_FILE_MISSING);
        EXPECT_EQ(after.kind, before.kind) << target.first;
        EXPECT_EQ(after.id, before.id) << target.first;
    }
    std::string names = "pipe.png sock.png";
    // The device's name is expected in the listing only when its path starts with the temp
    // folder's path.
    if (device.rfind(dir.path, 0) == 0) names = "null.png pipe.png sock.png";
    EXPECT_EQ(folder_names(dir.path), names);
    // A refused screenshot adds nothing to the change log.
    EXPECT_EQ(s->log_count, 0u);
    EXPECT_TRUE(test_null_device_intact()) << "the null device is no longer a device";
}

}  // namespace
