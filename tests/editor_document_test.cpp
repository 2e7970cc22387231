// The document commands (new, open, save) with real files in a temporary
// folder, their undo steps, quit with unsaved changes, and what may stand
// where save writes.
#include "tests/editor_document_fixture.h"

TEST_F(EditorFiles, SaveWritesTheFileFormAndBecomesTheScenesFile) {
    const std::string main = dir.file("main.qor");
    run_cases({
        {R"({"op":"save"})",
         R"({"ok":false,"error":{"code":"no_file","message":"This scene has no file to save to yet.","fix":"Give save a file, such as scenes/main.qor."}})"},
        {R"({"op":"save","args":{"file":""}})",
         R"({"ok":false,"error":{"code":"no_file","message":"This scene has no file to save to yet.","fix":"Give save a file, such as scenes/main.qor."}})"},
    });
    ok({R"({"op":"add","args":{"type":"Sprite2D","name":"Player","props":{"position":[8,16]}}})"});
    EXPECT_EQ(run(line("save", main)), R"({"ok":true,"result":{"file":)" + quoted(main) + "}}");
    char* form = scene_write_file_form(s->scene);
    EXPECT_EQ(dir.read("main.qor"), form);
    EXPECT_STREQ(s->saved_text, form);
    mem_release(form);
    EXPECT_EQ(run(R"({"op":"status"})"),
              R"({"ok":true,"result":{"version":"0.1.0","mode":"headless","scene":{"file":)" + quoted(main) +
                  R"j(,"unsaved":false,"root":"Main","nodes":2},"selected":null,"undo":1,"redo":0,"undo_next":"added Main/Player (Sprite2D)"}})j");
    // save is not an undo step, and later saves go to the same file.
    EXPECT_EQ(s->undo.count, 1u);
    ok({R"({"op":"set","args":{"path":"Main/Player","prop":"z_index","value":2}})"});
    EXPECT_EQ(run(R"({"op":"save"})"), R"({"ok":true,"result":{"file":)" + quoted(main) + "}}");
    EXPECT_NE(dir.read("main.qor").find("\"z_index\": 2"), std::string::npos);
    EXPECT_EQ(s->log[s->log_count - 1].said, "saved " + main);
    // Unsaved is judged against the text last saved, whatever undo does.
    ok({R"({"op":"undo"})"});
    EXPECT_TRUE(scene_unsaved(s->scene, s->saved_text));
    ok({R"({"op":"redo"})"});
    EXPECT_FALSE(scene_unsaved(s->scene, s->saved_text));
}

TEST_F(EditorFiles, RelativeNamesAreFromTheCurrentFolder) {
    InFolder here(dir.path);
    ASSERT_TRUE(dir_create("scenes"));
    run_cases({
        {R"({"op":"save","args":{"file":"scenes/main.qor"}})", R"({"ok":true,"result":{"file":"scenes/main.qor"}})"},
        {R"({"op":"save"})", R"({"ok":true,"result":{"file":"scenes/main.qor"}})"},
        {R"({"op":"status"})",
         R"({"ok":true,"result":{"version":"0.1.0","mode":"headless","scene":{"file":"scenes/main.qor","unsaved":false,"root":"Main","nodes":1},"selected":null,"undo":0,"redo":0}})"},
        {R"({"op":"save","args":{"file":"nosuchdir/a.qor"}})",
         R"({"ok":false,"error":{"code":"io_error","message":"can't write nosuchdir/a.qor: No such file or directory","fix":"The folder has to be there already."}})"},
        {R"({"op":"open","args":{"file":"scenes/main.qor"}})", R"({"ok":true,"result":{"file":"scenes/main.qor","root":"Main","nodes":1}})"},
        {R"({"op":"open","args":{"file":"scenes/none.qor"}})",
         R"({"ok":false,"error":{"code":"io_error","message":"can't open scenes/none.qor: No such file or directory"}})"},
    });
    EXPECT_STREQ(s->scene_file, "scenes/main.qor");
}

TEST_F(EditorFiles, FailedSaveLeavesTheFileAndTheSessionAsTheyWere) {
    const std::string main = dir.file("main.qor");
    ok({line("save", main), R"({"op":"add","args":{"type":"Node","name":"Unsaved"}})"});
    const std::string on_disk = dir.read("main.qor");
    char* saved = text_dup(s->saved_text);

    // The temporary file can't be made: a folder stands in its way.
    ASSERT_TRUE(test_dir_make(dir.file("main.qor.tmp"), 0700));
    std::string out = run(R"({"op":"save"})");
    EXPECT_EQ(out.rfind(R"({"ok":false,"error":{"code":"io_error","message":"can't write )" + main, 0), 0u) << out;
    EXPECT_NE(out.find(R"("fix":"The folder has to be there already.")"), std::string::npos);
    EXPECT_EQ(dir.read("main.qor"), on_disk);
    EXPECT_STREQ(s->saved_text, saved);
    EXPECT_EQ(s->scene_file, main);
    EXPECT_TRUE(scene_unsaved(s->scene, s->saved_text));

    // Into a folder that isn't there: the scene keeps its own file.
    out = run(line("save", dir.file("nosuchdir/a.qor")));
    EXPECT_EQ(out, R"({"ok":false,"error":{"code":"io_error","message":"can't write )" + dir.file("nosuchdir/a.qor") +
                       R"(: No such file or directory","fix":"The folder has to be there already."}})");
    EXPECT_EQ(s->scene_file, main);
    EXPECT_STREQ(s->saved_text, saved);

    // A folder that can't be written (permissions don't stop root).
    if (test_folder_modes_hold()) {
        ASSERT_TRUE(dir_delete(dir.file("main.qor.tmp").c_str()));
        ASSERT_TRUE(test_set_mode(dir.path, 0500));
        out = run(R"({"op":"save"})");
        EXPECT_EQ(out.rfind(R"({"ok":false,"error":{"code":"io_error","message":"can't write )" + main, 0), 0u) << out;
        ASSERT_TRUE(test_set_mode(dir.path, 0700));
        EXPECT_EQ(dir.read("main.qor"), on_disk);
        EXPECT_STREQ(s->saved_text, saved);
    }
    mem_release(saved);
    // Quitting is still refused: the changes were never written.
    EXPECT_EQ(run(R"({"op":"quit"})"),
              R"({"ok":false,"error":{"code":"unsaved","message":"The scene has unsaved changes.","fix":"Run save first, or quit with discard true to lose the changes."}})");
}

TEST_F(EditorFiles, OpenReadsTheFileAndUndoBringsTheOldSceneBack) {
    // Not in the writer's form: other spacing, a property at its initial value.
    dir.write("level.qor", R"({"format":"qor.scene/1","root":{"name":"Level","type":"Node2D","props":{"z_index":0},
        "children":[{"name":"Hero","type":"Sprite2D","props":{"position":[1,2]},"groups":["players"]}]}})");
    const std::string level = dir.file("level.qor");
    const std::string main = dir.file("main.qor");
    ok({line("save", main), R"({"op":"add","args":{"type":"Node","name":"Mine"}})", R"({"op":"select","args":{"path":"Main/Mine"}})"});
    char* old_snapshot = scene_write_snapshot(s->scene);
    char* old_saved = text_dup(s->saved_text);

    EXPECT_EQ(run(line("open", level)), R"({"ok":true,"result":{"file":)" + quoted(level) + R"(,"root":"Level","nodes":2}})");
    EXPECT_EQ(run(R"({"op":"status"})"),
              R"({"ok":true,"result":{"version":"0.1.0","mode":"headless","scene":{"file":)" + quoted(level) +
                  R"(,"unsaved":false,"root":"Level","nodes":2},"selected":null,"undo":2,"redo":0,"undo_next":"opened )" + level + R"("}})");
    JsonValue* text = result_of(R"({"op":"text"})");
    EXPECT_STREQ(json_get_string(text, "text"),
                 "{\n  \"format\": \"qor.scene/1\",\n  \"root\": {\n    \"name\": \"Level\",\n    \"type\": \"Node2D\",\n"
                 "    \"children\": [\n      {\n        \"name\": \"Hero\",\n        \"type\": \"Sprite2D\",\n"
                 "        \"props\": {\n          \"position\": [1, 2]\n        },\n        \"groups\": [\"players\"]\n      }\n    ]\n  }\n}\n");
    EXPECT_FALSE(json_get(text, "unsaved")->flag);
    json_free(text);

    EXPECT_EQ(run(R"({"op":"undo"})"), R"({"ok":true,"result":{"undid":"opened )" + level + R"(","by":"script"}})");
    char* snapshot = scene_write_snapshot(s->scene);
    EXPECT_STREQ(snapshot, old_snapshot);
    mem_release(snapshot);
    EXPECT_EQ(s->scene_file, main);
    EXPECT_STREQ(s->saved_text, old_saved);
    EXPECT_STREQ(s->selection, "Main/Mine");
    EXPECT_TRUE(scene_unsaved(s->scene, s->saved_text));

    // redo opens it again from the undo record, not from the file.
    ASSERT_TRUE(file_delete(level.c_str()));
    EXPECT_EQ(run(R"({"op":"redo"})"), R"({"ok":true,"result":{"redid":"opened )" + level + R"(","by":"script"}})");
    EXPECT_STREQ(s->scene->name, "Level");
    EXPECT_EQ(s->scene_file, level);
    EXPECT_FALSE(scene_unsaved(s->scene, s->saved_text));
    EXPECT_EQ(s->selection, nullptr);
    mem_release(old_snapshot);
    mem_release(old_saved);
}

TEST_F(EditorFiles, NewStartsABareSceneAndIsAlwaysAStep) {
    const std::string main = dir.file("main.qor");
    ok({line("save", main), R"({"op":"add","args":{"type":"Node","name":"Mine"}})", R"({"op":"select","args":{"path":"Main/Mine"}})"});
    run_cases({
        {R"({"op":"new","args":{"type":"Nope"}})",
         R"({"ok":false,"error":{"code":"bad_type","message":"There's no node type called Nope.","fix":"Run classes to see the node types there are."}})"},
        {R"({"op":"new","args":{"name":"."}})",
         R"({"ok":false,"error":{"code":"bad_name","message":"A node can't be called . or ..","fix":"Use letters, digits, spaces, _ or -."}})"},
        {R"({"op":"new","args":{"type":"Control","name":"UI"}})", R"({"ok":true,"result":{"root":"UI"}})"},
        {R"({"op":"status"})",
         R"j({"ok":true,"result":{"version":"0.1.0","mode":"headless","scene":{"file":null,"unsaved":false,"root":"UI","nodes":1},"selected":null,"undo":2,"redo":0,"undo_next":"started a new scene with root UI (Control)"}})j"},
        {R"({"op":"new"})", R"({"ok":true,"result":{"root":"Main"}})"},
        // Already a bare Node2D "Main", and still a step.
        {R"({"op":"new"})", R"({"ok":true,"result":{"root":"Main"}})"},
    });
    EXPECT_EQ(s->undo.count, 4u);
    ok({R"({"op":"undo"})", R"({"op":"undo"})"});
    EXPECT_STREQ(s->scene->type->name, "Control");
    ok({R"({"op":"undo"})"});
    // The old scene comes back with its file, its saved text and its selection.
    EXPECT_EQ(run(R"({"op":"status"})"),
              R"({"ok":true,"result":{"version":"0.1.0","mode":"headless","scene":{"file":)" + quoted(main) +
                  R"j(,"unsaved":true,"root":"Main","nodes":2},"selected":"Main/Mine","undo":1,"redo":3,"undo_next":"added Main/Mine (Node)"}})j");
    // Redo starts the new scene again: no file, nothing unsaved.
    ok({R"({"op":"redo"})"});
    EXPECT_EQ(s->scene_file, nullptr);
    EXPECT_STREQ(s->scene->name, "UI");
    EXPECT_FALSE(scene_unsaved(s->scene, s->saved_text));
    EXPECT_EQ(s->selection, nullptr);
}

TEST_F(EditorFiles, QuitWaitsForUnsavedChanges) {
    ok({R"({"op":"add","args":{"type":"Node"}})"});
    run_cases({
        {R"({"op":"quit"})",
         R"({"ok":false,"error":{"code":"unsaved","message":"The scene has unsaved changes.","fix":"Run save first, or quit with discard true to lose the changes."}})"},
    });
    EXPECT_FALSE(s->quit);
    ok({line("save", dir.file("a.qor")), R"({"op":"quit"})"});
    EXPECT_TRUE(s->quit);
    s->quit = false;
    ok({R"({"op":"add","args":{"type":"Node"}})", R"({"op":"quit","args":{"discard":true}})"});
    EXPECT_TRUE(s->quit);
}

// The folder a session keeps its own files in is out of save's reach, by
// whatever name it is given; names that only look like it are not.
TEST_F(EditorFiles, SaveRefusesTheSessionsOwnFolderHoweverItIsNamed) {
    InFolder here(dir.path);
    dir.write(".qor/session.json", "{\"port\": 1}\n");
    dir.write(".qor/session.lock", "");
    dir.write(".qor/kept.qor", R"({"format": "qor.scene/1", "root": {"name": "Kept", "type": "Node2D"}})");
    ASSERT_TRUE(dir_create("sub"));
    ASSERT_TRUE(dir_create(".qorx"));
    const bool linked = test_make_link(".qor", dir.file("q"));  // not where links can't be made (wine)
    const char* inside = "is inside .qor/, the folder where a session keeps its own files.";
    const char* fix = R"(","fix":"Save it somewhere else, such as scenes/main.qor."}})";
    std::vector<std::string> files = {".qor/session.lock", "./.qor/session.json", "sub/../.qor/session.json",
                                      ".qor//new.qor", dir.file(".qor/session.json")};
    if (linked) files.push_back("q/session.json");
    for (const std::string& file : files)
        EXPECT_EQ(run(line("save", file)), R"({"ok":false,"error":{"code":"reserved_folder","message":")" + file +
                                               " " + inside + fix);
    EXPECT_EQ(run(line("save", ".qor")),
              R"({"ok":false,"error":{"code":"reserved_folder","message":".qor would take the place of .qor/, the folder where a session keeps its own files.)" +
                  std::string(fix));
    // A scene opened from there is read, but saved back only elsewhere.
    ok({line("open", ".qor/kept.qor")});
    EXPECT_EQ(run(R"({"op":"save"})"),
              R"({"ok":false,"error":{"code":"reserved_folder","message":".qor/kept.qor )" + std::string(inside) + fix);
    EXPECT_EQ(dir.read(".qor/session.json"), "{\"port\": 1}\n");
    EXPECT_EQ(dir.read(".qor/session.lock"), "");
    int32_t count = 0;
    char** names = dir_list(".qor", nullptr, &count);
    EXPECT_EQ(count, 3) << "nothing made in .qor";
    dir_list_free(names, count);
    for (const char* file : {".qorx/a.qor", "a.qor", "sub/.qor.qor", ".QOR.qor"})
        EXPECT_EQ(run(line("save", file)), R"({"ok":true,"result":{"file":")" + std::string(file) + "\"}}");
}

// After an open or a save the undo base and the saved text are the same
// text, held once; the first change gives the base its own copy, and the
// saved text stays the file's.
TEST_F(EditorFiles, SavedTextAndUndoBaseAreOneBlockUntilTheSceneChanges) {
    const std::string main = dir.file("main.qor");
    ok({R"({"op":"add","args":{"type":"Sprite2D","name":"Player","props":{"position":[8,16]}}})", line("save", main)});
    EXPECT_TRUE(s->undo_base_shared);
    EXPECT_EQ(s->undo_base, s->saved_text);
    const std::string on_disk = dir.read("main.qor");

    ok({R"({"op":"set","args":{"path":"Main/Player","prop":"position","value":[9,16]}})"});
    EXPECT_FALSE(s->undo_base_shared);
    EXPECT_NE(s->undo_base, s->saved_text);
    EXPECT_EQ(std::string(s->saved_text), on_disk);
    EXPECT_TRUE(session_unsaved(s));
    ok({R"({"op":"undo"})"});
    EXPECT_FALSE(session_unsaved(s));
    ok({R"({"op":"redo"})", R"({"op":"save"})"});
    EXPECT_TRUE(s->undo_base_shared);
    EXPECT_NE(dir.read("main.qor"), on_disk);

    // Opened: shared again; undoing the open brings back the scene and the
    // saved text it replaced, and redoing it the opened file's.
    ok({line("open", main)});
    EXPECT_TRUE(s->undo_base_shared);
    const std::string reopened = s->saved_text;
    ok({R"({"op":"undo"})"});
    EXPECT_EQ(std::string(s->saved_text), reopened);  // the same file, saved just before
    ok({R"({"op":"redo"})", R"({"op":"set","args":{"path":"Main/Player","prop":"position","value":[1,2]}})"});
    EXPECT_EQ(std::string(s->saved_text), dir.read("main.qor"));
}

// Open keeps the file's own text as the saved text only where it is the
// file form byte for byte; otherwise the form is written, whatever the file
// has past the point where the two part.
TEST_F(EditorFiles, OpenTakesTheFilesOwnTextOnlyWhereItIsTheFileForm) {
    const std::string main = dir.file("main.qor");
    ok({R"({"op":"add","args":{"type":"Sprite2D","name":"Hero","props":{"position":[1,2]}}})", line("save", main)});
    const std::string form = dir.read("main.qor");
    const std::string no_end = form.substr(0, form.size() - 1);
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"as save writes it", form},
        {"a line more at the end", form + "\n"},
        {"its last line break missing", no_end},
        {"a NUL and more after the form", form + std::string(1, '\0') + "junk"},
        {"compact", R"({"format":"qor.scene/1","root":{"name":"Main","type":"Node2D","children":[)"
                    R"({"name":"Hero","type":"Sprite2D","props":{"position":[1,2]}}]}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dir.write("case.qor", c.text);
        std::string out = run(line("open", dir.file("case.qor")));
        if (c.text.find('\0') != std::string::npos) {
            // Not a scene the reader takes: nothing changes.
            EXPECT_EQ(out.rfind("{\"ok\":false", 0), 0u) << out;
            continue;
        }
        ASSERT_EQ(out.rfind("{\"ok\":true", 0), 0u) << out;
        EXPECT_EQ(std::string(s->saved_text), form);
        EXPECT_FALSE(session_unsaved(s));
    }
}
