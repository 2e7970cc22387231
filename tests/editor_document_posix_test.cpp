// Document commands against what only a POSIX system can put where a scene
// is opened or saved: named pipes, sockets and devices among the files.
#include "tests/editor_document_fixture.h"

TEST_F(EditorFiles, RefusedOpensLeaveTheSessionAlone) {
    dir.write("noname.qor",
              R"({"format":"qor.scene/1","root":{"name":"Main","type":"Node2D","children":[{"name":"A","type":"Node"},{"type":"Node"}]}})");
    dir.write("notjson.qor", "{\"format\":");
    dir.write("badtype.qor", R"({"format":"qor.scene/1","root":{"name":"Main","type":"Nope"}})");
    dir.write("badname.qor", R"({"format":"qor.scene/1","root":{"name":"a/b","type":"Node"}})");
    dir.write("huge.qor", "");
    ASSERT_TRUE(test_file_resize(dir.file("huge.qor"), (uint64_t)SCENE_FILE_READ_LIMIT + 1));
    ASSERT_TRUE(dir.make_fifo("pipe.qor"));
    const std::string main = dir.file("main.qor");
    ok({line("save", main), R"({"op":"add","args":{"type":"Node","name":"Mine"}})", R"({"op":"select","args":{"path":"Main/Mine"}})"});
    char* before = scene_write_snapshot(s->scene);
    uint32_t undo = s->undo.count;
    run_cases({
        {line("open", dir.file("missing.qor")).c_str(),
         (R"({"ok":false,"error":{"code":"io_error","message":"can't open )" + dir.file("missing.qor") + R"(: No such file or directory"}})").c_str()},
        {line("open", dir.file("noname.qor")).c_str(),
         R"({"ok":false,"error":{"code":"bad_scene","message":"This node has no name, or its name isn't a string.","path":"Main/[1]"}})"},
        {line("open", dir.file("notjson.qor")).c_str(),
         R"({"ok":false,"error":{"code":"bad_scene","message":"The scene isn't JSON. At line 1, column 11: a value is missing here."}})"},
        {line("open", dir.file("badtype.qor")).c_str(),
         R"({"ok":false,"error":{"code":"bad_scene","message":"There's no node type called Nope.","path":"Main","fix":"Run classes to see the node types there are."}})"},
        {line("open", dir.file("badname.qor")).c_str(),
         R"({"ok":false,"error":{"code":"bad_name","message":"A node's name can't have a / in it, since paths are names joined by /.","path":"a/b","fix":"Use letters, digits, spaces, _ or -."}})"},
        {R"({"op":"open"})", R"({"ok":false,"error":{"code":"bad_input","message":"open needs file: The scene file, such as scenes/main.qor."}})"},
        // Over the scene file limit (a sparse file: no room taken) and a
        // pipe that nobody writes: refused at once, nothing read.
        {line("open", dir.file("huge.qor")).c_str(),
         (R"({"ok":false,"error":{"code":"io_error","message":"can't read )" + dir.file("huge.qor") + R"(: larger than the limit of 1024 MiB"}})").c_str()},
        {line("open", dir.file("pipe.qor")).c_str(),
         (R"({"ok":false,"error":{"code":"io_error","message":"can't open )" + dir.file("pipe.qor") + R"(: not a regular file"}})").c_str()},
    });
    char* after = scene_write_snapshot(s->scene);
    EXPECT_STREQ(before, after);
    EXPECT_EQ(s->scene_file, main);
    EXPECT_STREQ(s->selection, "Main/Mine");
    EXPECT_EQ(s->undo.count, undo);
    mem_release(before);
    mem_release(after);
}

// What may stand where save writes: a plain file or a link is replaced (the
// link itself, never what it leads to) and a new file is made; a named pipe,
// a socket, a device or a folder is refused with what it is, and is left
// as it was.
TEST_F(EditorFiles, SaveReplacesOnlyAFileOrALinkAndNamesWhatElseItFinds) {
    dir.write("aim.qor", "where the link leads");
    dir.write("plain.qor", "old");
    ASSERT_TRUE(test_make_link("aim.qor", dir.file("link.qor")));
    ASSERT_TRUE(dir.make_fifo("pipe.qor"));
    ASSERT_TRUE(dir.make_socket("sock.qor"));
    ASSERT_TRUE(test_dir_make(dir.file("folder.qor"), 0700));
    std::string device = dir.make_device("null.qor");
    struct Case {
        std::string file;
        const char* kind;  // what save finds there and refuses; absent: saved
    };
    std::vector<Case> cases = {
        {dir.file("pipe.qor"), "a named pipe"}, {dir.file("sock.qor"), "a socket"},
        {dir.file("folder.qor"), "a folder"},   {dir.file("plain.qor"), nullptr},
        {dir.file("link.qor"), nullptr},        {dir.file("new.qor"), nullptr},
    };
    if (!device.empty()) cases.insert(cases.begin(), Case{device, "a device"});
    else printf("[ note     ] no device node can be made here; that case was skipped\n");
    for (const Case& c : cases) {
        const char* file_before = s->scene_file;
        TestFileInfo before = test_file_info(c.file);
        std::string out = run(line("save", c.file));
        TestFileInfo after = test_file_info(c.file);
        ASSERT_NE(after.kind, TEST_FILE_MISSING) << c.file;
        if (c.kind) {
            EXPECT_EQ(out, R"({"ok":false,"error":{"code":"io_error","message":"can't write )" + c.file + ": it's " +
                               c.kind + R"(, not a file","fix":"Give save the name of a file, such as scenes/main.qor."}})");
            EXPECT_EQ(after.kind, before.kind) << c.file;
            EXPECT_EQ(after.id, before.id) << c.file;
            EXPECT_EQ(s->scene_file, file_before) << c.file;
            EXPECT_FALSE(dir.exists(c.file.substr(dir.path.size() + 1) + ".tmp")) << c.file;
        } else {
            EXPECT_EQ(out, R"({"ok":true,"result":{"file":)" + quoted(c.file) + "}}");
            EXPECT_EQ(after.kind, TEST_FILE_PLAIN) << c.file;
            EXPECT_STREQ(dir.read(c.file.substr(dir.path.size() + 1)).c_str(), s->saved_text) << c.file;
        }
    }
    EXPECT_EQ(dir.read("aim.qor"), "where the link leads");
    EXPECT_TRUE(test_null_device_intact()) << "the null device is no longer a device";
}
