// Pictures of the shell: the screenshot command's sizes, files and failures,
// what a picture shows (probed pixels of the PNG read back), that drawing one
// leaves the shell as it was, and that the same state gives the same bytes.
#include "tests/shell_picture_fixture.h"

#include "draw/raster.h"

using namespace shell_picture;

namespace {

// ---------------------------------------------------------------------------
// Sizes

TEST_F(ShellPictureTest, SizesComeFromTheInputsElseTheLatestFrameElse1280By720) {
    EXPECT_EQ(result_of(shot("first.png")), shot_result("first.png", 1280, 720));
    {
        Png png(dir.file("first.png"));
        ASSERT_NE(png.pixels, nullptr);
        EXPECT_EQ(png.width, 1280);
        EXPECT_EQ(png.height, 720);
    }
    // Before any frame the picture's own frames don't count as the window's.
    EXPECT_EQ(shell->frame_width, 0);
    EXPECT_EQ(result_of(shot("again.png", R"(,"height":16)")), shot_result("again.png", 1280, 16));

    frame(800, 520);
    EXPECT_EQ(result_of(shot("window.png")), shot_result("window.png", 800, 520));
    EXPECT_EQ(result_of(shot("wide.png", R"(,"width":8192)")), shot_result("wide.png", 8192, 520));
    EXPECT_EQ(result_of(shot("small.png", R"(,"width":16,"height":16)")), shot_result("small.png", 16, 16));
    Png small(dir.file("small.png"));
    EXPECT_EQ(small.width, 16);
    EXPECT_EQ(small.height, 16);
    EXPECT_EQ(shell->frame_width, 800);
    EXPECT_EQ(shell->frame_height, 520);
    EXPECT_EQ(s->log_count, 0u);  // read-only: nothing in changes
}

// ---------------------------------------------------------------------------
// Failures

TEST_F(ShellPictureTest, AFailedWriteIsAnIoErrorAndLeavesNothingBehind) {
    dir.write("note.txt", "not a folder");
    ASSERT_TRUE(test_dir_make(dir.file("taken.png")));
    dir.write("taken.png/inside.txt", "kept");
    for (const char* name : {"missing/shot.png", "note.txt/shot.png"}) {
        std::string out = run(shot(name, R"(,"width":64,"height":48)"));
        EXPECT_EQ(out.rfind(R"({"ok":false,"error":{"code":"io_error","message":")", 0), 0u) << name << ": " << out;
        EXPECT_NE(out.find(dir.file(name)), std::string::npos) << "the message names the file: " << out;
        const std::string end = R"(","fix":"The folder has to be there already."}})";
        EXPECT_EQ(out.substr(out.size() - std::min(out.size(), end.size())), end) << out;
    }
    // Where the picture's file should be there is a folder: refused as what
    // it is, and left as it was (a named pipe, a socket or a device:
    // shell_picture_posix_test.cpp).
    TestFileInfo before = test_file_info(dir.file("taken.png"));
    EXPECT_EQ(run(shot("taken.png", R"(,"width":64,"height":48)")),
              R"({"ok":false,"error":{"code":"io_error","message":"can't write )" + dir.file("taken.png") +
                  R"(: it's a folder, not a file","fix":"Give screenshot the name of a file, such as shot.png."}})");
    TestFileInfo after = test_file_info(dir.file("taken.png"));
    EXPECT_EQ(after.kind, TEST_FILE_FOLDER);
    EXPECT_EQ(after.id, before.id);
    EXPECT_EQ(folder_names(dir.path), "note.txt taken.png");
    EXPECT_EQ(folder_names(dir.file("taken.png")), "inside.txt");
    EXPECT_EQ(dir.read("note.txt"), "not a folder");
    EXPECT_EQ(s->log_count, 0u);
}

TEST_F(ShellPictureTest, AnEmptyFileNameIsRefusedAsAMissingOne) {
    const std::string needs =
        R"({"ok":false,"error":{"code":"bad_input","message":"screenshot needs file: Where to write the PNG, such as )"
        R"(shot.png."}})";
    for (const char* args : {R"({})", R"({"file":""})", R"({"file":"","width":64,"height":48})"})
        EXPECT_EQ(run(std::string(R"({"op":"screenshot","args":)") + args + "}"), needs) << args;
    EXPECT_EQ(s->log_count, 0u);
}

// Why a test of links can't run here, or "" when links can be made.
std::string links_missing(const TempDir& dir) {
    if (test_make_link("aim", dir.file("link-probe"))) {
        test_tree_remove(dir.file("link-probe"));
        return "";
    }
    return "no symbolic link can be made here (wine makes none; Windows only with the right to make them)";
}

TEST_F(ShellPictureTest, APictureReplacesALinkItselfAndNotWhatItLeadsTo) {
    std::string why = links_missing(dir);
    if (!why.empty()) GTEST_SKIP() << why;
    dir.write("aim.png", "where the link leads");
    ASSERT_TRUE(test_make_link("aim.png", dir.file("link.png")));
    EXPECT_EQ(result_of(shot("link.png", R"(,"width":64,"height":48)")), shot_result("link.png", 64, 48));
    EXPECT_EQ(test_file_info(dir.file("link.png")).kind, TEST_FILE_PLAIN);
    Png png(dir.file("link.png"));
    EXPECT_EQ(png.width, 64);
    EXPECT_EQ(dir.read("aim.png"), "where the link leads");
}

TEST_F(ShellPictureTest, APictureStaysOutOfTheSessionsOwnFolder) {
    dir.write(".qor/session.json", "{\"port\": 1}\n");
    ASSERT_TRUE(test_dir_make(dir.file("sub")));
    char* home = cwd_path();
    ASSERT_TRUE(cwd_change(dir.path.c_str()));
    for (const std::string& file : {std::string(".qor/session.json"), std::string("./.qor/shot.png"),
                                    std::string("sub/../.qor/shot.png"), dir.file(".qor/session.json")})
        EXPECT_EQ(run(R"({"op":"screenshot","args":{"file":")" + file + R"(","width":64,"height":48}})"),
                  R"({"ok":false,"error":{"code":"reserved_folder","message":")" + file +
                      R"( is inside .qor/, the folder where a session keeps its own files.","fix":"Write it somewhere else, such as shot.png."}})");
    EXPECT_EQ(dir.read(".qor/session.json"), "{\"port\": 1}\n");
    EXPECT_EQ(folder_names(dir.file(".qor")), "session.json");
    EXPECT_EQ(run(R"({"op":"screenshot","args":{"file":".qorx.png","width":64,"height":48}})"),
              R"({"ok":true,"result":{"file":".qorx.png","width":64,"height":48}})");
    EXPECT_TRUE(cwd_change(home));
    mem_release(home);
}

TEST_F(ShellPictureTest, APictureStaysOutOfTheSessionsFolderReachedThroughALink) {
    std::string why = links_missing(dir);
    if (!why.empty()) GTEST_SKIP() << why;
    dir.write(".qor/session.json", "{\"port\": 1}\n");
    ASSERT_TRUE(test_make_link(".qor", dir.file("q")));
    char* home = cwd_path();
    ASSERT_TRUE(cwd_change(dir.path.c_str()));
    EXPECT_EQ(run(R"({"op":"screenshot","args":{"file":"q/session.json","width":64,"height":48}})"),
              R"({"ok":false,"error":{"code":"reserved_folder","message":"q/session.json is inside .qor/, the folder where a session keeps its own files.","fix":"Write it somewhere else, such as shot.png."}})");
    EXPECT_TRUE(cwd_change(home));
    mem_release(home);
    EXPECT_EQ(dir.read(".qor/session.json"), "{\"port\": 1}\n");
}

TEST_F(ShellPictureTest, DrawingAPictureDirectlyRefusesSizesItCannotDraw) {
    for (int32_t side : {0, 15, 8193, -5}) {
        char* error = nullptr;
        EXPECT_FALSE(shell_draw_picture(shell, dir.file("x.png").c_str(), side, 100, 1.0f, &error)) << side;
        EXPECT_NE(error, nullptr);
        mem_release(error);
    }
    char* error = nullptr;
    EXPECT_FALSE(shell_draw_picture(shell, nullptr, 100, 100, 1.0f, &error));
    mem_release(error);
    EXPECT_EQ(folder_names(dir.path), "");
}

// ---------------------------------------------------------------------------
// What a picture shows and what it leaves

TEST_F(ShellPictureTest, APictureShowsTheWindowsAsTheyAreNow) {
    ASSERT_EQ(run(shot("welcome.png", R"(,"width":1920,"height":1080)")).rfind("{\"ok\":true", 0), 0u);
    {
        Png png(dir.file("welcome.png"));
        ASSERT_NE(png.pixels, nullptr);
        // Welcome's title bar spans 714..1429 by 254..281, its title on the
        // left and its buttons from 1366 on; the workspace around it is black.
        for (int x : {900, 1000, 1200, 1350}) EXPECT_EQ(png.at(x, 258), k_title_bar) << x;
        EXPECT_EQ(png.at(1000, 276), k_title_bar);
        EXPECT_EQ(png.at(1000, 240), k_black);
        EXPECT_EQ(png.at(1800, 1000), k_black);
        EXPECT_EQ(png.at(1000, 60), k_black);
    }
    // Maximized, the title bar runs along the top of the workspace.
    ok({R"({"op":"maximize","args":{"app":"Welcome"}})"});
    ASSERT_EQ(run(shot("maximized.png", R"(,"width":1920,"height":1080)")).rfind("{\"ok\":true", 0), 0u);
    {
        Png png(dir.file("maximized.png"));
        ASSERT_NE(png.pixels, nullptr);
        EXPECT_EQ(png.at(1000, 60), k_title_bar);
        EXPECT_EQ(png.at(1800, 60), k_title_bar);
    }
    // Minimized, it is gone from the workspace.
    ok({R"({"op":"minimize","args":{"app":"Welcome"}})"});
    ASSERT_EQ(run(shot("minimized.png", R"(,"width":1920,"height":1080)")).rfind("{\"ok\":true", 0), 0u);
    Png png(dir.file("minimized.png"));
    ASSERT_NE(png.pixels, nullptr);
    EXPECT_EQ(png.at(1000, 60), k_black);
    EXPECT_EQ(png.at(1000, 258), k_black);
}

TEST_F(ShellPictureTest, TheDisplayScaleEnlargesTheLayout) {
    // 960 by 540 at scale 2 is laid out as 1920 by 1080 at scale 1, so
    // Welcome's title bar is where it is there; at scale 1 the window is
    // half as large and that place is empty. A window laid out first at full
    // size keeps Welcome's place, which the smaller pictures would cut.
    frame(1920, 1080);
    char* error = nullptr;
    ASSERT_TRUE(shell_draw_picture(shell, dir.file("double.png").c_str(), 960, 540, 2.0f, &error)) << error;
    ASSERT_TRUE(shell_draw_picture(shell, dir.file("single.png").c_str(), 960, 540, 1.0f, &error)) << error;
    Png twice(dir.file("double.png")), once(dir.file("single.png"));
    ASSERT_TRUE(twice.pixels && once.pixels);
    EXPECT_EQ(twice.at(900, 258), k_title_bar);
    EXPECT_EQ(once.at(900, 258), k_black);
    EXPECT_EQ(once.at(600, 130), k_title_bar);  // (356..715) by (127..140) at s = 0.5
    EXPECT_EQ(shell->display_scale, 1.0f);
}

TEST_F(ShellPictureTest, TheSameStateGivesTheSameBytes) {
    ASSERT_EQ(run(shot("a.png", R"(,"width":1280,"height":800)")).rfind("{\"ok\":true", 0), 0u);
    // Frames at other sizes in between grow the icon cache and move the
    // rail's scroll bounds; neither shows in the next picture.
    frame(640, 400);
    frame(3000, 1700);
    ASSERT_EQ(run(shot("b.png", R"(,"width":1280,"height":800)")).rfind("{\"ok\":true", 0), 0u);
    std::string a = dir.read("a.png"), b = dir.read("b.png");
    EXPECT_GT(a.size(), 1000u);
    EXPECT_TRUE(a == b) << "the two pictures differ";
}

// The picture is drawn on every core and deflated in bands; read back, it
// is exactly the frame drawn on one thread. Every app is open, and the
// height is no multiple of the rasterizer's row groups.
TEST_F(ShellPictureTest, APictureIsTheFrameAsOneThreadDrawsIt) {
    for (const char* app : {"Engine", "Learn", "Games", "Fjol", "Settings"})
        ok({std::string(R"({"op":"open","args":{"app":")") + app + "\"}}"});
    const int32_t width = 1283, height = 805;
    // After a larger picture, whose pixel block this one is drawn in again.
    ASSERT_EQ(run(shot("larger.png", R"(,"width":1400,"height":900)")).rfind("{\"ok\":true", 0), 0u);
    ASSERT_EQ(run(shot("all.png", R"(,"width":1283,"height":805)")).rfind("{\"ok\":true", 0), 0u);
    InputState blank = input_blank();
    shell_frame(shell, &blank, width, height);
    const DrawList* list = shell_frame(shell, &blank, width, height);
    std::vector<uint8_t> one((size_t)width * height * 4);
    raster_fill_part(one.data(), width, height, 0, 1, k_black);
    raster_draw_list(list, one.data(), width, height);
    Png png(dir.file("all.png"));
    ASSERT_NE(png.pixels, nullptr);
    ASSERT_EQ(png.rgba.size(), one.size());
    EXPECT_EQ(memcmp(png.pixels, one.data(), one.size()), 0);
}

TEST_F(ShellPictureTest, APictureDuringADragLeavesTheDragAndTheWindowsAlone) {
    // A frame with the left button held where it was pressed, mid-drag.
    InputState held = input_blank();
    held.mouse_x = 1000;
    held.mouse_y = 260;
    held.mouse_down[0] = true;
    shell_frame(shell, &held, 1600, 900);
    shell->ui.active_id = 77;
    shell->drag_mode = SHELL_DRAG_MOVE;
    shell->drag_stamp = 0;
    shell->drag_mouse[0] = 1000, shell->drag_mouse[1] = 260;
    shell->drag_rect[0] = 470, shell->drag_rect[1] = 200, shell->drag_rect[2] = 720, shell->drag_rect[3] = 520;
    shell->windows[0].x = 500;  // moved so far by the drag
    std::string before = status();

    ASSERT_EQ(run(shot("drag.png", R"(,"width":1920,"height":1080)")).rfind("{\"ok\":true", 0), 0u);
    EXPECT_EQ(status(), before);
    EXPECT_EQ(shell->windows[0].x, 500.0f);
    EXPECT_EQ(shell->drag_mode, SHELL_DRAG_MOVE);
    EXPECT_EQ(shell->drag_stamp, 0);
    EXPECT_EQ(shell->ui.active_id, 77u);
    EXPECT_EQ(shell->ui.input.mouse_x, 1000.0f);
    EXPECT_TRUE(shell->ui.input.mouse_down[0]);
    EXPECT_EQ(shell->frame_width, 1600);
    EXPECT_EQ(shell->frame_height, 900);
    EXPECT_EQ(shell->display_scale, 1.0f);
    EXPECT_EQ(shell->action_count, 0);
    EXPECT_EQ(s->log_count, 0u);

    // The picture shows the window where the drag has it: 30 units right.
    Png png(dir.file("drag.png"));
    ASSERT_NE(png.pixels, nullptr);
    EXPECT_EQ(png.at(1440, 258), k_title_bar);
    EXPECT_EQ(png.at(730, 258), k_black);
}

// ---------------------------------------------------------------------------
// Clicks reach the change log as the user's

TEST_F(ShellPictureTest, AnActionQueuedInAFrameRunsAtItsEndAsTheUser) {
    shell_queue_action(shell, "open", 2);
    shell_queue_action(shell, "close", 3);  // not open: refused, and logged so
    frame(1920, 1080);
    EXPECT_EQ(shell->action_count, 0);
    EXPECT_EQ(log(), "user open ok opened Learn\nuser close refused refused: Games isn't open.\n");
    std::string changes = result_of(R"({"op":"changes"})");
    EXPECT_NE(changes.find(R"("actor":"user","op":"open","args":{"app":"Learn"},"ok":true,"said":"opened Learn")"),
              std::string::npos)
        << changes;
}

}  // namespace
