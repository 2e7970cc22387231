// Instances of other scene files in the document commands: what may and may
// not be done to them, what save checks, and how deep and how many nodes a
// scene may hold with what they bring in.
#include "tests/editor_document_fixture.h"

#include <chrono>

#define FIX_INHERITED "Open that scene and change it there; every scene that uses it follows. Or change the instance itself."

static const char* const k_enemy_qor = R"({
  "format": "qor.scene/1",
  "root": {
    "name": "Enemy",
    "type": "RigidBody2D",
    "groups": ["enemies"],
    "children": [
      {"name": "Body", "type": "Sprite2D"},
      {"name": "Eye", "type": "Node2D"}
    ]
  }
}
)";

// ---------------------------------------------------------------------------
// Instances

class EditorInstances : public EditorFiles {
protected:
    void SetUp() override {
        EditorFiles::SetUp();
        dir.write("enemy.qor", k_enemy_qor);
        ok({line("save", dir.file("main.qor")), R"({"op":"add","args":{"type":"Camera2D","name":"Camera"}})"});
    }
};

TEST_F(EditorInstances, AddBringsInTheWholeTree) {
    run_cases({
        {R"({"op":"add","args":{"scene":"enemy.qor"}})", R"({"ok":true,"result":{"path":"Main/Enemy"}})"},
        {R"({"op":"add","args":{"scene":"enemy.qor","props":{"mass":2}}})", R"({"ok":true,"result":{"path":"Main/Enemy2"}})"},
        {R"({"op":"add","args":{"scene":"./enemy.qor","name":"Boss","index":0}})", R"({"ok":true,"result":{"path":"Main/Boss"}})"},
        {R"({"op":"tree","args":{"path":"Main/Enemy"}})",
         R"({"ok":true,"result":{"nodes":[{"path":"Main/Enemy","type":"RigidBody2D","children":2,"scene":"enemy.qor"},{"path":"Main/Enemy/Body","type":"Sprite2D","children":0,"inherited":true},{"path":"Main/Enemy/Eye","type":"Node2D","children":0,"inherited":true}]}})"},
        {R"({"op":"get","args":{"path":"Main/Enemy/Eye"}})",
         R"({"ok":true,"result":{"path":"Main/Enemy/Eye","name":"Eye","type":"Node2D","parent":"Main/Enemy","index":1,"inherited_from":"Main/Enemy","children":[],"props":{"code":"","position":[0,0],"rotation":0,"scale":[1,1],"visible":true,"z_index":0},"groups":[]}})"},
        {R"({"op":"find","args":{"group":"enemies"}})", R"({"ok":true,"result":{"paths":["Main/Boss","Main/Enemy","Main/Enemy2"]}})"},
    });
    JsonValue* enemy = result_of(R"({"op":"get","args":{"path":"Main/Enemy2"}})");
    EXPECT_STREQ(json_get_string(enemy, "scene"), "enemy.qor");
    EXPECT_EQ(json_get(enemy, "inherited_from"), nullptr);
    EXPECT_EQ(json_get(json_get(enemy, "props"), "mass")->number, 2);
    json_free(enemy);
    EXPECT_STREQ(s->undo.records[s->undo.count - 1].label, "added Main/Boss, an instance of ./enemy.qor");

    // Saved as a reference with only its own changes; it opens again.
    ok({R"({"op":"save"})"});
    const std::string saved = dir.read("main.qor");
    EXPECT_NE(saved.find("\"scene\": \"enemy.qor\""), std::string::npos);
    EXPECT_EQ(saved.find("Body"), std::string::npos);
    ok({line("open", dir.file("main.qor"))});
    EXPECT_EQ(node_count(s->scene), 1 + 1 + 3 * 3);
}

TEST_F(EditorInstances, InstanceNamesAndMissingFiles) {
    ASSERT_TRUE(dir_create(dir.file("levels").c_str()));
    ASSERT_TRUE(dir_create(dir.file("levels/scenes").c_str()));
    dir.write("levels/scenes/big boss.v2.qor", k_enemy_qor);
    ok({line("save", dir.file("levels/one.qor"))});
    run_cases({
        {R"({"op":"add","args":{"scene":"scenes/big boss.v2.qor"}})", R"({"ok":true,"result":{"path":"Main/Big boss.v2"}})"},
        {R"({"op":"add","args":{"scene":"enemy.qor"}})",
         (R"({"ok":false,"error":{"code":"bad_scene","message":"Enemy is an instance of the scene enemy.qor, which can't be read: can't open )" +
          dir.file("levels/enemy.qor") + R"(: No such file or directory","path":"Enemy","fix":"Scene files are named from the folder of the scene that uses them."}})")
             .c_str()},
    });
    // A scene text with no usable file name gives "Instance".
    std::string out = run(R"({"op":"add","args":{"scene":"scenes/"}})");
    EXPECT_NE(out.find(R"("path":"Instance")"), std::string::npos) << out;
    EXPECT_EQ(s->scene->child_count, 2);
}

TEST_F(EditorInstances, WhatAnInstanceBroughtInCantBeChanged) {
    ok({R"({"op":"add","args":{"scene":"enemy.qor"}})", R"({"op":"add","args":{"type":"Node","name":"Own","parent":"Main/Enemy"}})"});
    char* before = scene_write_snapshot(s->scene);
    const std::string body = R"(Main/Enemy/Body comes from the scene enemy.qor, by way of the instance Main/Enemy, so it can't be )";
    auto refusal = [&](const char* verb) {
        return R"({"ok":false,"error":{"code":"inherited","message":")" + body + verb +
               R"( here.","path":"Main/Enemy/Body","fix":")" FIX_INHERITED R"("}})";
    };
    const struct {
        const char* request;
        const char* verb;
    } cases[] = {
        {R"({"op":"add","args":{"type":"Node","parent":"Main/Enemy/Body"}})", "added to"},
        {R"({"op":"remove","args":{"path":"Main/Enemy/Body"}})", "removed"},
        {R"({"op":"rename","args":{"path":"Main/Enemy/Body","name":"B"}})", "renamed"},
        {R"({"op":"reparent","args":{"path":"Main/Enemy/Body","parent":"Main"}})", "moved"},
        {R"({"op":"reparent","args":{"path":"Main/Enemy/Body","parent":"Main/Nope"}})", "moved"},
        {R"({"op":"reparent","args":{"path":"Main/Camera","parent":"Main/Enemy/Body"}})", "added to"},
        {R"({"op":"duplicate","args":{"path":"Main/Enemy/Body"}})", "duplicated"},
        {R"({"op":"set","args":{"path":"Main/Enemy/Body","prop":"visible","value":false}})", "changed"},
        {R"({"op":"group","args":{"path":"Main/Enemy/Body","name":"g"}})", "put in a group or taken out of one"},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.request), refusal(c.verb)) << c.request;
    run_cases({
        {R"({"op":"add","args":{"type":"Node","parent":"Main/Enemy","index":1}})",
         R"({"ok":false,"error":{"code":"bad_input","message":"add's index is from 2 to 3 here: Enemy's first 2 children come from its scene, and its own go after them."}})"},
        {R"({"op":"reparent","args":{"path":"Main/Camera","parent":"Main/Enemy","index":0}})",
         R"({"ok":false,"error":{"code":"bad_input","message":"reparent's index is from 2 to 3 here: its place among its new siblings, after the ones that come from the parent's scene."}})"},
        {R"({"op":"group","args":{"path":"Main/Enemy","name":"enemies","remove":true}})",
         R"({"ok":false,"error":{"code":"inherited","message":"Enemy is in the group enemies because its scene, enemy.qor, puts it there.","fix":"Open that scene and take its root out of the group there."}})"},
    });
    char* after = scene_write_snapshot(s->scene);
    EXPECT_STREQ(before, after);
    mem_release(before);
    mem_release(after);

    // The instance itself can be changed, and its own children go after the inherited ones.
    run_cases({
        {R"({"op":"add","args":{"type":"Node","parent":"Main/Enemy","index":2}})", R"({"ok":true,"result":{"path":"Main/Enemy/Node"}})"},
        {R"({"op":"reparent","args":{"path":"Main/Camera","parent":"Main/Enemy","index":4}})",
         R"({"ok":true,"result":{"path":"Main/Enemy/Camera","index":4}})"},
        {R"({"op":"set","args":{"path":"Main/Enemy","prop":"position","value":[100,0]}})",
         R"({"ok":true,"result":{"path":"Main/Enemy","changed":["position"]}})"},
        {R"({"op":"group","args":{"path":"Main/Enemy","name":"bosses"}})",
         R"({"ok":true,"result":{"path":"Main/Enemy","changed":true,"groups":["enemies","bosses"]}})"},
        {R"({"op":"rename","args":{"path":"Main/Enemy","name":"Boss"}})", R"({"ok":true,"result":{"path":"Main/Boss"}})"},
        {R"({"op":"duplicate","args":{"path":"Main/Boss"}})", R"({"ok":true,"result":{"path":"Main/Boss2"}})"},
        {R"({"op":"get","args":{"path":"Main/Boss2/Eye"}})",
         R"({"ok":true,"result":{"path":"Main/Boss2/Eye","name":"Eye","type":"Node2D","parent":"Main/Boss2","index":1,"inherited_from":"Main/Boss2","children":[],"props":{"code":"","position":[0,0],"rotation":0,"scale":[1,1],"visible":true,"z_index":0},"groups":[]}})"},
        {R"({"op":"remove","args":{"path":"Main/Boss"}})", R"({"ok":true,"result":{"removed":"Main/Boss","nodes":6}})"},
    });
    // The copy is another instance of the same file, and saves as one.
    ok({R"({"op":"save"})"});
    const std::string saved = dir.read("main.qor");
    EXPECT_NE(saved.find("\"scene\": \"enemy.qor\""), std::string::npos);
    EXPECT_NE(saved.find("\"groups\": [\"bosses\"]"), std::string::npos);
    ok({line("open", dir.file("main.qor"))});
    EXPECT_EQ(run(R"({"op":"find","args":{"name":"o"}})"),
              R"({"ok":true,"result":{"paths":["Main/Boss2","Main/Boss2/Body","Main/Boss2/Node","Main/Boss2/Own"]}})");
}

// Instance files are written as add was given them and read from the saved
// file's folder, so save refuses a folder they can't be found from: such a
// file could never be opened again, yet the scene would count as saved.
TEST_F(EditorFiles, SaveRefusesAFolderItsInstancesCantBeFoundFrom) {
    const char* enemy = R"({"format":"qor.scene/1","root":{"name":"Enemy","type":"Node2D","children":[{"name":"Gun","scene":"gun.qor"}]}})";
    const char* gun = R"({"format":"qor.scene/1","root":{"name":"Gun","type":"Node2D"}})";
    const char* extra = R"({"format":"qor.scene/1","root":{"name":"Extra","type":"Node"}})";
    // "copy" has every file under the same names; "partial" lacks extra.qor.
    for (const char* top : {"", "copy/", "partial/"}) {
        ASSERT_TRUE(dir_create(dir.file(top).c_str()));
        dir.write(std::string(top) + "scenes/enemy.qor", enemy);
        dir.write(std::string(top) + "scenes/gun.qor", gun);
        if (std::string(top) != "partial/") dir.write(std::string(top) + "extra.qor", extra);
    }
    InFolder here(dir.path);
    // Main/Enemy/Gun is an inherited instance of "gun.qor", named from scenes/:
    // not written, so not looked for either.
    ok({R"({"op":"add","args":{"scene":"scenes/enemy.qor"}})",
        R"({"op":"add","args":{"scene":"extra.qor","name":"Spare","parent":"Main/Enemy"}})",
        R"({"op":"select","args":{"path":"Main/Enemy"}})"});
    const std::string fix =
        "Save it in the folder its instances are named from, or add the instances again once the scene has its file there.";
    auto refused = [&](const char* file, const char* path, const char* scene) {
        return std::string(R"({"ok":false,"error":{"code":"bad_instance","message":"Saved as )") + file + ", " + path +
               "'s scene file " + scene +
               R"( wouldn't be found: an instance's file is named from the folder of the scene file.","path":")" + path +
               R"(","fix":")" + fix + R"("}})";
    };
    const struct {
        const char* file;
        const char* lost;        // the instance refused, or absent when it saves
        const char* lost_scene;
    } cases[] = {
        {"scenes/main.qor", "Main/Enemy", "scenes/enemy.qor"},  // scenes/scenes/enemy.qor
        {"partial/main.qor", "Main/Enemy/Spare", "extra.qor"},
        {"main.qor", nullptr, nullptr},                          // the folder they were named from
        {"copy/main.qor", nullptr, nullptr},                     // another folder with the same files
        {"scenes/main.qor", "Main/Enemy", "scenes/enemy.qor"},  // now named from copy/
        {"main.qor", nullptr, nullptr},
    };
    auto text = [](const char* t) { return std::string(t ? t : "(none)"); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        file_delete(c.file);
        char* snapshot = scene_write_snapshot(s->scene);
        const std::string file = text(s->scene_file), saved = text(s->saved_text), selection = text(s->selection);
        const uint32_t undo = s->undo.count, redo = s->redo.count;
        if (c.lost) {
            EXPECT_EQ(run(line("save", c.file)), refused(c.file, c.lost, c.lost_scene));
            EXPECT_FALSE(file_exists(c.file));
            char* after = scene_write_snapshot(s->scene);
            EXPECT_STREQ(after, snapshot);
            mem_release(after);
            EXPECT_EQ(text(s->scene_file), file);
            EXPECT_EQ(text(s->saved_text), saved);
            EXPECT_EQ(text(s->selection), selection);
            EXPECT_EQ(s->undo.count, undo);
            EXPECT_EQ(s->redo.count, redo);
        } else {
            EXPECT_EQ(run(line("save", c.file)), std::string(R"({"ok":true,"result":{"file":")") + c.file + R"("}})");
            // It opens again, with the same tree from the files beside it.
            EXPECT_EQ(run(line("open", c.file)),
                      std::string(R"({"ok":true,"result":{"file":")") + c.file + R"(","root":"Main","nodes":4}})");
            char* after = scene_write_snapshot(s->scene);
            EXPECT_STREQ(after, snapshot);
            mem_release(after);
            EXPECT_FALSE(scene_unsaved(s->scene, s->saved_text));
        }
        mem_release(snapshot);
    }
    // A folder that isn't there stays the write's refusal.
    const std::string missing = run(line("save", "nosuchdir/main.qor"));
    EXPECT_EQ(missing.rfind(R"({"ok":false,"error":{"code":"io_error","message":"can't write nosuchdir/main.qor: )", 0), 0u)
        << missing;
}

// The check holds whatever brought the instance back: added (alone or in a
// batch), undone, the scene saved into a folder it can't be found from
// (nothing to check then), redone. The tree then holds an instance named
// from another folder than its file's, and each later save there is
// refused as the first would have been.
TEST_F(EditorFiles, SaveChecksInstancesAfterEveryWayTheSceneChanged) {
    dir.write("enemy.qor", R"({"format":"qor.scene/1","root":{"name":"Enemy","type":"Node2D"}})");
    ASSERT_TRUE(dir_create(dir.file("other").c_str()));
    InFolder here(dir.path);
    const std::string refused =
        R"({"ok":false,"error":{"code":"bad_instance","message":"Saved as other/main.qor, Main/Enemy's scene file enemy.qor wouldn't be found: an instance's file is named from the folder of the scene file.","path":"Main/Enemy","fix":"Save it in the folder its instances are named from, or add the instances again once the scene has its file there."}})";
    const char* ways[] = {
        R"({"op":"add","args":{"scene":"enemy.qor"}})",
        R"({"op":"batch","args":{"ops":[{"op":"add","args":{"scene":"enemy.qor"}},{"op":"add","args":{"type":"Node"}}]}})",
    };
    for (const char* way : ways) {
        SCOPED_TRACE(way);
        ok({R"({"op":"new"})", line("save", "main.qor"), way, R"({"op":"undo"})"});
        EXPECT_EQ(run(line("save", "other/main.qor")), R"({"ok":true,"result":{"file":"other/main.qor"}})");
        ok({R"({"op":"redo"})"});
        EXPECT_EQ(run(line("save", "other/main.qor")), refused);
        EXPECT_EQ(run(R"({"op":"save"})"), refused);
        EXPECT_EQ(dir.read("other/main.qor").find("enemy.qor"), std::string::npos);
        // Saved back where enemy.qor is found, it saves and opens again.
        EXPECT_EQ(run(line("save", "main.qor")), R"({"ok":true,"result":{"file":"main.qor"}})");
        ok({line("open", "main.qor")});
    }
    // A file that went away since it was added is caught in the scene's own
    // folder too: such a save could never be opened again.
    ASSERT_EQ(rename("enemy.qor", "gone.qor"), 0);
    const std::string lost = run(R"({"op":"save"})");
    EXPECT_EQ(lost.rfind(R"({"ok":false,"error":{"code":"bad_instance","message":"Saved as main.qor, Main/Enemy's scene file enemy.qor wouldn't be found)", 0), 0u) << lost;
}

// ---------------------------------------------------------------------------
// How deep a scene may go: 62 levels below the root is the deepest a scene
// text can hold a node's property values and still be read back, by open
// and by undo alike (inherited nodes count, since snapshots write them).

// "Main/L1/L2/.../Ln"
static std::string chain(int n, const std::string& from = "Main", const char* prefix = "L") {
    std::string path = from;
    for (int i = 1; i <= n; i++) path += "/" + std::string(prefix) + std::to_string(i);
    return path;
}

// One batch adding Node2D children L<first>..L<last>, each under the one before.
static std::string chain_batch(int first, int last) {
    std::string line = R"({"op":"batch","args":{"ops":[)";
    for (int i = first; i <= last; i++) {
        if (i > first) line += ",";
        line += R"({"op":"add","args":{"type":"Node2D","name":"L)" + std::to_string(i) + R"(","parent":")" +
                chain(i - 1) + R"("}})";
    }
    return line + "]}}";
}

// A scene file: a Node `root` with `levels` nodes <prefix>1.. in a chain
// below it, and `innermost` (a node's JSON) under the last one.
static std::string chain_file(const char* root, const char* prefix, int levels, const std::string& innermost = "") {
    std::string text = innermost;
    for (int i = levels; i >= 0; i--) {
        std::string name = i == 0 ? std::string(root) : prefix + std::to_string(i);
        text = R"({"name":")" + name + R"(","type":"Node")" + (text.empty() ? "" : R"(,"children":[)" + text + "]") + "}";
    }
    return R"({"format":"qor.scene/1","root":)" + text + "}\n";
}

static std::string too_deep(const std::string& shown, int level, int deepest, const std::string& path, const char* fix) {
    std::string message = shown + " would be " + std::to_string(level) + " levels below the root";
    if (deepest > level) message += ", with nodes under it " + std::to_string(deepest) + " levels down";
    return R"({"ok":false,"error":{"code":"too_deep","message":")" + message +
           R"(, and a scene can go at most 62 levels below its root.","path":")" + path + R"(","fix":")" + fix + R"("}})";
}

TEST_F(EditorFiles, TheDeepestLevelSavesReopensAndUndoesAndOneMoreIsRefused) {
    const std::string deepest = chain(62);
    ok({chain_batch(1, 62),
        R"({"op":"set","args":{"path":")" + deepest + R"(","prop":"position","value":[1,2]}})",
        R"({"op":"group","args":{"path":")" + deepest + R"(","name":"deep"}})",
        R"({"op":"add","args":{"type":"Node","name":"Side"}})",
        R"({"op":"add","args":{"type":"Node","name":"Leaf","parent":"Main/Side"}})",
        R"({"op":"select","args":{"path":"Main/Side"}})"});
    char* before = scene_write_snapshot(s->scene);
    const uint32_t undo = s->undo.count;
    const char* add_fix = "Add it under a node higher up in the tree.";
    EXPECT_EQ(run(R"({"op":"add","args":{"type":"Node","parent":")" + deepest + R"("}})"),
              too_deep(deepest + "/Node", 63, 63, deepest + "/Node", add_fix));
    EXPECT_EQ(run(R"({"op":"batch","args":{"ops":[{"op":"add","args":{"type":"Node","name":"X"}},{"op":"reparent","args":{"path":"Main/Side","parent":")" +
                  chain(61) + R"("}}]}})"),
              R"({"ok":false,"error":{"code":"too_deep","message":"Step 2 of the batch (reparent): )" + chain(61) +
                  R"(/Side would be 62 levels below the root, with nodes under it 63 levels down, and a scene can go at most 62 levels below its root. Nothing in the batch was kept.","path":"Main/Side","fix":"Move it under a node higher up in the tree."}})");
    // Refused: nothing of it is left in the scene, the selection or the stacks.
    char* after = scene_write_snapshot(s->scene);
    EXPECT_STREQ(before, after);
    mem_release(after);
    EXPECT_EQ(s->undo.count, undo);
    EXPECT_STREQ(s->selection, "Main/Side");

    // One level higher is allowed, and undo and redo read the deep tree back.
    EXPECT_EQ(run(R"({"op":"reparent","args":{"parent":")" + chain(60) + R"("}})"),
              R"({"ok":true,"result":{"path":")" + chain(60) + R"(/Side","index":1}})");
    char* moved = scene_write_snapshot(s->scene);
    ok({R"({"op":"undo"})"});
    after = scene_write_snapshot(s->scene);
    EXPECT_STREQ(before, after);
    mem_release(after);
    ok({R"({"op":"redo"})"});
    after = scene_write_snapshot(s->scene);
    EXPECT_STREQ(moved, after);
    mem_release(after);

    // Saved, it opens again with the value and the group at the deepest level.
    const std::string file = dir.file("deep.qor");
    ok({line("save", file), line("open", file)});
    after = scene_write_snapshot(s->scene);
    EXPECT_STREQ(moved, after);
    mem_release(after);
    EXPECT_EQ(node_count(s->scene), 65);
    JsonValue* node = result_of(R"({"op":"get","args":{"path":")" + deepest + R"("}})");
    EXPECT_EQ(json_get(json_get(node, "props"), "position")->items[0]->number, 1);
    EXPECT_STREQ(json_get(node, "groups")->items[0]->text, "deep");
    json_free(node);
    mem_release(before);
    mem_release(moved);
}

TEST_F(EditorFiles, InstancesCountWithTheTreeTheyBringIn) {
    dir.write("tall.qor", chain_file("Tall", "T", 10));
    ok({line("save", dir.file("main.qor")), chain_batch(1, 52)});
    char* before = scene_write_snapshot(s->scene);
    EXPECT_EQ(run(R"({"op":"add","args":{"scene":"tall.qor","parent":")" + chain(52) + R"("}})"),
              too_deep(chain(52) + "/Tall", 53, 63, chain(52) + "/Tall",
                       "Add it under a node higher up in the tree, or make its scene less deep."));
    char* after = scene_write_snapshot(s->scene);
    EXPECT_STREQ(before, after);
    mem_release(after);
    mem_release(before);
    ok({R"({"op":"add","args":{"scene":"tall.qor","parent":")" + chain(51) + R"("}})", R"({"op":"save"})",
        line("open", dir.file("main.qor")), R"({"op":"undo"})", R"({"op":"redo"})"});
    EXPECT_NE(node_find_path(s->scene, chain(10, chain(51) + "/Tall", "T").c_str()), nullptr);

    // A file can name instances that reach deeper than a snapshot can carry,
    // or be written by hand one level too deep: neither is opened.
    dir.write("through.qor", chain_file("Main", "L", 52, R"({"name":"Tall","scene":"tall.qor"})"));
    dir.write("bare.qor", chain_file("Main", "L", 63));
    const std::string status = run(R"({"op":"status"})");
    const std::string fix = "Move some of its nodes, or of the scenes it instances, higher up, then open it again.";
    for (const auto& c : {std::make_pair("through.qor", chain(10, chain(52) + "/Tall", "T")),
                          std::make_pair("bare.qor", chain(63))}) {
        EXPECT_EQ(run(line("open", dir.file(c.first))),
                  R"({"ok":false,"error":{"code":"too_deep","message":")" + c.second +
                      R"( is 63 levels below the root, counting what instances bring in, and a scene can go at most 62 levels below its root.","path":")" +
                      c.second + R"(","fix":")" + fix + R"("}})");
        EXPECT_EQ(run(R"({"op":"status"})"), status);
    }
}

// ---------------------------------------------------------------------------
// How many nodes: a scene holds at most a million, counting what its
// instances bring in, whether opened or added to.

// About 1 KB of files instancing each other ten times over: fan/l<n>.qor
// holds ten instances of fan/l<n-1>.qor, and fan/l8.qor stands for
// 111111111 nodes, which would take some 100 GB to build.
static void write_fan_out(const TempDir& dir, int levels) {
    dir.write("fan/l0.qor", R"({"format":"qor.scene/1","root":{"name":"L","type":"Node"}})");
    for (int n = 1; n <= levels; n++) {
        std::string children;
        for (int i = 0; i < 10; i++)
            children += std::string(i ? "," : "") + R"({"name":"I)" + std::to_string(i) + R"(","scene":"l)" +
                        std::to_string(n - 1) + R"(.qor"})";
        dir.write("fan/l" + std::to_string(n) + ".qor",
                  R"({"format":"qor.scene/1","root":{"name":"L","type":"Node","children":[)" + children + "]}}");
    }
}

TEST_F(EditorFiles, ScenesFanningOutPastTheNodeLimitAreRefusedAndLeaveTheSessionAlone) {
    write_fan_out(dir, 8);
    // A root and nine instances of l5.qor: exactly a million nodes alone.
    std::string nine;
    for (int i = 0; i < 9; i++) nine += std::string(i ? "," : "") + R"({"name":"N)" + std::to_string(i) + R"(","scene":"fan/l5.qor"})";
    dir.write("nine.qor", R"({"format":"qor.scene/1","root":{"name":"Nine","type":"Node","children":[)" + nine + "]}}");
    ok({line("save", dir.file("main.qor")), R"({"op":"add","args":{"type":"Node","name":"Mine"}})",
        R"({"op":"select","args":{"path":"Main/Mine"}})"});
    char* before = scene_write_snapshot(s->scene);
    const std::string saved = s->saved_text;
    const uint32_t undo = s->undo.count;
    // The instance's name (also the path) and its scene as given; in a batch, the step.
    auto refused_add = [](const std::string& name, const std::string& scene, const std::string& step = "") {
        return R"({"ok":false,"error":{"code":"bad_scene","message":")" + step + name + " is an instance of the scene " +
               scene + R"(, which would bring the scene to more than 1000000 nodes, and a scene can hold at most 1000000.)" +
               (step.empty() ? "" : " Nothing in the batch was kept.") + R"(","path":")" + name +
               R"(","fix":"Add it to a smaller scene, or make its scene smaller."}})";
    };
    auto start = std::chrono::steady_clock::now();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {line("open", dir.file("fan/l8.qor")),
         R"({"ok":false,"error":{"code":"bad_scene","message":")" + dir.file("fan/l8.qor") +
             R"( holds more than 1000000 nodes, counting what its instances bring in, and a scene can hold at most 1000000.","fix":"Instance fewer copies, or split it into scenes that are opened one at a time."}})"},
        {R"({"op":"add","args":{"scene":"fan/l8.qor"}})", refused_add("L8", "fan/l8.qor")},
        // nine.qor would fit an empty scene, but not beside Main and Mine.
        {R"({"op":"add","args":{"scene":"nine.qor","parent":"Main/Mine"}})", refused_add("Nine", "nine.qor")},
        {R"({"op":"batch","args":{"ops":[{"op":"add","args":{"type":"Node","name":"X"}},{"op":"add","args":{"scene":"fan/l7.qor","name":"Fan"}}]}})",
         refused_add("Fan", "fan/l7.qor", "Step 2 of the batch (add): ")},
    };
    for (const auto& c : cases) run_case(c.first, c.second);
    // Refused from the count of the parsed files, before a node is made:
    // building the million the limit allows would take seconds.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5.0);
    char* after = scene_write_snapshot(s->scene);
    EXPECT_STREQ(before, after);
    EXPECT_EQ(s->scene_file, dir.file("main.qor"));
    EXPECT_EQ(s->saved_text, saved);
    EXPECT_STREQ(s->selection, "Main/Mine");
    EXPECT_EQ(s->undo.count, undo);
    mem_release(after);
    mem_release(before);
}
