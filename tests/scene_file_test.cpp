// Scene files: the example scene byte for byte, snapshots, the reader's
// refusals, the writer's forms and the unsaved test.
#include "tests/scene_file_fixture.h"

namespace {

TEST_F(SceneFileTest, ExampleReadsAndWritesBackByteForByte) {
    std::string text = read_text(k_example + "/main.qor");
    SceneNode* main = read(text, k_example.c_str());
    ASSERT_NE(main, nullptr) << (refusal.message ? refusal.message : "");
    EXPECT_EQ(take(scene_write_file_form(main)), text);
    EXPECT_FALSE(scene_unsaved(main, text.c_str()));

    SceneNode* enemy = node_find_path(main, "Main/Enemy");
    ASSERT_NE(enemy, nullptr);
    EXPECT_STREQ(enemy->type->name, "RigidBody2D");
    EXPECT_STREQ(enemy->scene, "enemy.qor");
    EXPECT_EQ(enemy->inherited, 0);
    EXPECT_EQ(enemy->base_group_count, 1);
    ASSERT_EQ(enemy->group_count, 2);
    EXPECT_STREQ(enemy->groups[0], "enemies");
    SceneNode* body = node_find_path(main, "Main/Enemy/Body");
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->inherited, 1);
    EXPECT_EQ(node_instance_root(body), enemy);

    std::string snapshot = take(scene_write_snapshot(main));
    EXPECT_EQ(snapshot, read_text(k_example + "/main.snapshot"));
    // Instances make the two forms differ, from the root or from below.
    EXPECT_FALSE(scene_forms_same(main));
    EXPECT_FALSE(scene_forms_same(enemy));
    EXPECT_FALSE(scene_forms_same(body));
    EXPECT_TRUE(scene_forms_same(node_find_path(main, "Main/Player")));
    expect_canonical(snapshot);

    // The snapshot reads back without any file and writes the same texts again.
    SceneNode* again = scene_read_snapshot(snapshot.data(), snapshot.size(), &refusal);
    ASSERT_NE(again, nullptr) << (refusal.message ? refusal.message : "");
    EXPECT_EQ(take(scene_write_snapshot(again)), snapshot);
    EXPECT_EQ(take(scene_write_file_form(again)), text);
    node_free(again);
    node_free(main);
}

TEST_F(SceneFileTest, ValuesBackAtTheirReferenceDisappear) {
    std::string text = read_text(k_example + "/main.qor");
    SceneNode* main = read(text, k_example.c_str());
    ASSERT_NE(main, nullptr);
    SceneNode* enemy = node_find_path(main, "Main/Enemy");
    int32_t mass = node_class_prop_index(enemy->type, "mass");
    int32_t position = node_class_prop_index(enemy->type, "position");

    node_value_mut(enemy, mass)->xyzw[0] = 3;
    EXPECT_TRUE(scene_unsaved(main, text.c_str()));
    std::string changed = take(scene_write_file_form(main));
    EXPECT_NE(changed.find("\"position\": [100, 0],\n          \"mass\": 3\n"), std::string::npos) << changed;

    node_value_mut(enemy, mass)->xyzw[0] = 2;  // back to what its file gives
    node_value_mut(enemy, position)->xyzw[0] = 0;
    std::string back = take(scene_write_file_form(main));
    EXPECT_EQ(back.find("\"props\""), back.find("\"props\": {\n          \"position\": [8, 16]"));
    EXPECT_EQ(back.find("\"props\"", back.find("Enemy")), std::string::npos) << back;

    // A property of a plain node set back to its type's initial value.
    SceneNode* player = node_find_path(main, "Main/Player");
    int32_t modulate = node_class_prop_index(player->type, "modulate");
    for (int i = 0; i < 4; i++) node_value_mut(player, modulate)->xyzw[i] = 1;
    back = take(scene_write_file_form(main));
    EXPECT_EQ(back.find("modulate"), std::string::npos);

    // Everything back as it was read: no unsaved changes.
    node_value_mut(enemy, position)->xyzw[0] = 100;
    for (int i = 0; i < 4; i++) node_value_mut(player, modulate)->xyzw[i] = i == 1 ? 128.0f / 255.0f : i == 2 ? 0.0f : 1.0f;
    EXPECT_FALSE(scene_unsaved(main, text.c_str()));

    // -0 differs from 0 bit for bit, so it stays.
    node_value_mut(player, position)->xyzw[0] = -0.0f;
    node_value_mut(player, position)->xyzw[1] = 0.0f;
    back = take(scene_write_file_form(main));
    EXPECT_NE(back.find("\"position\": [-0, 0]"), std::string::npos) << back;
    EXPECT_TRUE(scene_unsaved(main, text.c_str()));
    EXPECT_TRUE(scene_unsaved(main, nullptr));
    node_free(main);
}

TEST_F(SceneFileTest, ReaderRefusals) {
    struct Case {
        bool snapshot;
        std::string text;
        const char* code;
        const char* message;
        const char* path;
        const char* fix;
    };
    const char* type_fix = "Run classes to see the node types there are.";
    const char* name_fix = "Use letters, digits, spaces, _ or -.";
    const std::string player = "{\"name\": \"Main\", \"type\": \"Node\", \"children\": [{\"name\": \"Player\", "
                               "\"type\": \"Node\", \"children\": [";
    const Case cases[] = {
        {false, "{\"format\": \"qor.scene/1\", \"root\": {\"name\": \"M\", \"type\": \"Node\"}, \"version\": 1}",
         "bad_scene", "A scene has format and root, and nothing else.", nullptr, nullptr},
        {false, "{\"format\": \"qor.scene/1\"}", "bad_scene", "A scene has format and root, and nothing else.",
         nullptr, nullptr},
        {false, "{\"format\": \"qor.scene/2\", \"root\": {}}", "bad_scene",
         "A scene starts with \"format\": \"qor.scene/1\", and this one says qor.scene/2.", nullptr, nullptr},
        {false, "{\"root\": {}}", "bad_scene",
         "A scene starts with \"format\": \"qor.scene/1\", and this one has no format.", nullptr, nullptr},
        {false, "[1]", "bad_scene", "A scene starts with \"format\": \"qor.scene/1\", and this one has no format.",
         nullptr, nullptr},
        {false, "{\"format\": 1, \"root\": {}}", "bad_scene",
         "A scene starts with \"format\": \"qor.scene/1\", and this one has no format.", nullptr, nullptr},
        {false, scene("{\"name\": \"Main\", \"type\": \"Node\", \"base\": {}}"), "bad_scene",
         "A node has name, type or scene, props, groups and children, and this one has base.", "root", nullptr},
        {false, scene(player + "{\"name\": \"A\", \"type\": \"Node\"}, {\"name\": \"B\", \"type\": \"Node\"}, 5]}]}"),
         "bad_scene", "A node is an object with name and type, and this one isn't an object.", "Main/Player/[2]",
         nullptr},
        {false, scene("[]"), "bad_scene", "A node is an object with name and type, and this one isn't an object.",
         "root", nullptr},
        {false, scene(player + "{\"type\": \"Node\"}]}]}"), "bad_scene",
         "This node has no name, or its name isn't a string.", "Main/Player/[0]", nullptr},
        {false, scene("{\"name\": 3, \"type\": \"Node\"}"), "bad_scene",
         "This node has no name, or its name isn't a string.", "root", nullptr},
        {false, scene(player + "{\"name\": \"a/b\", \"type\": \"Node\"}]}]}"), "bad_name",
         "A node's name can't have a / in it, since paths are names joined by /.", "Main/Player/a/b", name_fix},
        {false, scene("{\"name\": \"\", \"type\": \"Node\"}"), "bad_name", "A node's name can't be empty.", "",
         name_fix},
        {false, scene("{\"name\": \"Main\", \"type\": 5}"), "bad_scene", "There's no node type called (none given).",
         "Main", type_fix},
        {false, scene("{\"name\": \"Main\"}"), "bad_scene", "There's no node type called (none given).", "Main",
         type_fix},
        {false, scene("{\"name\": \"Main\", \"type\": \"node2d\"}"), "bad_scene",
         "There's no node type called node2d.", "Main", type_fix},
        {false, scene("{\"name\": \"Main\", \"type\": \"Node\", \"scene\": \"x.qor\"}"), "bad_scene",
         "A node has type or scene, not both: an instance takes its type from its scene.", "Main", nullptr},
        {false, scene("{\"name\": \"Main\", \"scene\": \"\"}"), "bad_scene", "scene is the name of a scene file.",
         "Main", nullptr},
        {true, scene("{\"name\": \"Main\", \"type\": \"Node\", \"scene\": 4}"), "bad_scene",
         "scene is the name of a scene file.", "Main", nullptr},
        {false, scene("{\"name\": \"Main\", \"type\": \"Node\", \"props\": []}"), "bad_scene",
         "props is an object of property names and values.", "Main", nullptr},
        {false, scene("{\"name\": \"Main\", \"type\": \"Node2D\", \"props\": {\"text\": \"x\"}}"), "bad_scene",
         "A Node2D has no property called text.", "Main", nullptr},
        {false, scene(player + "{\"name\": \"S\", \"type\": \"Node2D\", \"props\": {\"z_index\": 5000}}]}]}"),
         "bad_scene", "z_index is from -4096 to 4096, and 5000 isn't.", "Main/Player/S", nullptr},
        {false, scene("{\"name\": \"Main\", \"type\": \"Node2D\", \"props\": {\"position\": [1, 2, 3]}}"),
         "bad_scene", "position should be a list of two numbers, [x, y], and is [1,2,3].", "Main", nullptr},
        {false, scene("{\"name\": \"Main\", \"type\": \"Node\", \"groups\": \"g\"}"), "bad_scene",
         "groups is a list of group names.", "Main", nullptr},
        {false, scene("{\"name\": \"Main\", \"type\": \"Node\", \"groups\": [\"a\", \"b\", \"a\"]}"), "bad_scene",
         "groups is a list of group names, each there once, and entry 2 isn't one.", "Main", nullptr},
        {false, scene("{\"name\": \"Main\", \"type\": \"Node\", \"groups\": [\"a\", 1]}"), "bad_scene",
         "groups is a list of group names, each there once, and entry 1 isn't one.", "Main", nullptr},
        {false, scene("{\"name\": \"Main\", \"type\": \"Node\", \"groups\": [\"\"]}"), "bad_scene",
         "groups is a list of group names, each there once, and entry 0 isn't one.", "Main", nullptr},
        {false, scene("{\"name\": \"Main\", \"type\": \"Node\", \"children\": {}}"), "bad_scene",
         "children is a list of nodes.", "Main", nullptr},
        {false, scene(player + "{\"name\": \"Gun\", \"type\": \"Node\"}, {\"name\": \"Gun\", \"type\": \"Node2D\"}]}]}"),
         "bad_scene", "Two children are called Gun. Names are unique among siblings.", "Main/Player", nullptr},
        {true, scene("{\"name\": \"Main\", \"type\": \"Node\", \"base\": {\"nope\": 1}, \"scene\": \"x.qor\"}"),
         "bad_scene", "A Node has no property called nope.", "Main", nullptr},
        {true, scene("{\"name\": \"Main\", \"type\": \"Node\", \"extra\": 1}"), "bad_scene",
         "A node has name, type or scene, props, groups and children, and this one has extra.", "root", nullptr},
    };
    // Not JSON: the reader's own position text follows.
    for (bool snapshot : {false, true}) {
        std::string broken = "{\"format\": \"qor.scene/1\",\n \"root\": ";
        SceneNode* node = snapshot ? scene_read_snapshot(broken.data(), broken.size(), &refusal)
                                   : read(broken, nullptr);
        EXPECT_EQ(node, nullptr);
        EXPECT_STREQ(refusal.code, "bad_scene");
        EXPECT_EQ(std::string(refusal.message).rfind("The scene isn't JSON. At line 2, column ", 0), 0u)
            << refusal.message;
        EXPECT_EQ(refusal.path, nullptr);
        EXPECT_EQ(refusal.fix, nullptr);
        refusal_clear(&refusal);
    }
    for (const Case& c : cases) {
        refusal_clear(&refusal);
        SceneNode* node = c.snapshot ? scene_read_snapshot(c.text.data(), c.text.size(), &refusal)
                                     : scene_read(c.text.data(), c.text.size(), dir.c_str(), &refusal);
        EXPECT_EQ(node, nullptr) << c.text;
        node_free(node);
        SCOPED_TRACE(c.text);
        expect_refusal(c.code, c.message, c.path, c.fix);
    }
}

TEST_F(SceneFileTest, SnapshotKeysAndInstanceFields) {
    // In a snapshot a node may have both scene and type; the type decides.
    std::string text = scene(
        "{\"name\": \"Main\", \"type\": \"Node\", \"children\": [{\"name\": \"E\", \"type\": \"Node2D\", "
        "\"props\": {\"rotation\": 5}, \"groups\": [\"a\", \"b\"], \"scene\": \"e.qor\", "
        "\"base\": {\"rotation\": 4}, \"base_groups\": 7, \"children\": [{\"name\": \"In\", \"type\": \"Node\", "
        "\"inherited\": true}]}]}");
    SceneNode* main = scene_read_snapshot(text.data(), text.size(), &refusal);
    ASSERT_NE(main, nullptr) << refusal.message;
    SceneNode* e = main->children[0];
    EXPECT_STREQ(e->type->name, "Node2D");
    EXPECT_STREQ(e->scene, "e.qor");
    EXPECT_EQ(e->base_group_count, 2);  // lowered to the number of groups
    EXPECT_EQ(e->base_values[node_class_prop_index(e->type, "rotation")].xyzw[0], 4.0f);
    EXPECT_EQ(e->children[0]->inherited, 1);
    EXPECT_EQ(node_instance_root(e->children[0]), e);
    // The file form stores only what the instance changes.
    std::string file = take(scene_write_file_form(main));
    EXPECT_EQ(file,
              "{\n  \"format\": \"qor.scene/1\",\n  \"root\": {\n    \"name\": \"Main\",\n    \"type\": \"Node\",\n"
              "    \"children\": [\n      {\n        \"name\": \"E\",\n        \"scene\": \"e.qor\",\n"
              "        \"props\": {\n          \"rotation\": 5\n        }\n      }\n    ]\n  }\n}\n");
    node_free(main);

    // Files don't take the snapshot's keys.
    std::string with_inherited = scene("{\"name\": \"Main\", \"type\": \"Node\", \"inherited\": true}");
    EXPECT_EQ(read(with_inherited, nullptr), nullptr);
    EXPECT_STREQ(refusal.message,
                 "A node has name, type or scene, props, groups and children, and this one has inherited.");
}

// Scene files are read up to 1 GiB: a larger one (here a sparse file that
// takes no room on the disk) is refused by its size, naming it and the
// limit, before anything is read; so is a pipe, at once. Both as an
// instance while reading a scene and through scene_file_read (open). Of
// what is read, 256 MiB may be other than blanks.
TEST_F(SceneFileTest, OversizedAndSpecialFilesAreRefusedBeforeReading) {
    write("big.qor", "");
    ASSERT_TRUE(test_file_resize(dir + "/big.qor", (uint64_t)SCENE_FILE_READ_LIMIT + 1));
    write("heavy.qor", "");
    ASSERT_TRUE(test_file_resize(dir + "/heavy.qor", (uint64_t)SCENE_FILE_LIMIT + 1));
    write("limit.qor", "");
    ASSERT_TRUE(test_file_resize(dir + "/limit.qor", (uint64_t)SCENE_FILE_LIMIT));
    // Windows has no pipes among its files: there only the size is checked.
    const bool fifo = test_make_fifo(dir + "/pipe.qor");
#ifndef _WIN32
    ASSERT_TRUE(fifo);
#endif
    const std::string over = "can't read " + dir + "/big.qor: larger than the limit of 1024 MiB";

    write("a.qor", scene("{\"name\": \"Main\", \"type\": \"Node\", \"children\": [{\"name\": \"Big\", \"scene\": "
                         "\"big.qor\"}]}"));
    EXPECT_EQ(read_file("a.qor"), nullptr);
    std::string expect = "Main/Big is an instance of the scene big.qor, which can't be read: " + over;
    expect_refusal("bad_scene", expect.c_str(), "Main/Big",
                   "Scene files are named from the folder of the scene that uses them.");

    size_t length = 7;
    char* error = nullptr;
    EXPECT_EQ(scene_file_read((dir + "/big.qor").c_str(), &length, &error), nullptr);
    EXPECT_EQ(take(error), over);
    // Zeros aren't blanks: a byte past the limit is one too many.
    EXPECT_EQ(scene_file_read((dir + "/heavy.qor").c_str(), &length, &error), nullptr);
    EXPECT_EQ(take(error), "can't read " + dir + "/heavy.qor: larger than the limit of 256 MiB, not counting blanks");
    if (fifo) {
        EXPECT_EQ(scene_file_read((dir + "/pipe.qor").c_str(), &length, &error), nullptr);
        EXPECT_EQ(take(error), "can't open " + dir + "/pipe.qor: not a regular file");
    }
    // Exactly at the limit is still a scene file's size (its zeros are no
    // JSON, but that is the reader's to say).
    char* text = scene_file_read((dir + "/limit.qor").c_str(), &length, &error);
    ASSERT_NE(text, nullptr) << take(error);
    EXPECT_EQ(length, (size_t)SCENE_FILE_LIMIT);
    EXPECT_EQ(error, nullptr);
    mem_release(text);
}

// A million nodes as save writes them are some 300 MB, mostly indentation:
// blanks don't count against the limit, so such a file opens again.
TEST_F(SceneFileTest, BlanksDontCountAgainstTheLimit) {
    EXPECT_EQ(scene_text_weight(" \t\r\n{} \"a b\"\n", 12), 6u);
    std::string text = scene("{\"name\": \"Main\", \"type\": \"Node\"}");
    text.insert(text.size() - 2, std::string((size_t)SCENE_FILE_LIMIT, ' '));
    write("wide.qor", text);
    size_t length = 0;
    char* error = nullptr;
    char* read = scene_file_read((dir + "/wide.qor").c_str(), &length, &error);
    ASSERT_NE(read, nullptr) << take(error);
    EXPECT_EQ(length, text.size());
    Refusal refusal = {};
    SceneNode* root = scene_read(read, length, dir.c_str(), &refusal);
    ASSERT_NE(root, nullptr) << (refusal.message ? refusal.message : "");
    EXPECT_STREQ(root->name, "Main");
    node_free(root);
    mem_release(read);
}

// Groups are told apart in one pass, however many a node has, reading a
// file or a snapshot and copying the node alike; their order is kept, and a
// repeat or a bad name among many is refused as among few.
TEST_F(SceneFileTest, ManyGroupsReadAndCopyInOnePass) {
    const int count = 200000;
    std::string groups;
    for (int i = 0; i < count; i++) groups += std::string(i ? ", " : "") + "\"g" + std::to_string(i) + "\"";
    auto start = std::chrono::steady_clock::now();
    SceneNode* node = read(scene("{\"name\": \"Main\", \"type\": \"Node\", \"groups\": [" + groups + "]}"), nullptr);
    ASSERT_NE(node, nullptr) << refusal.message;
    const std::string snapshot = take(scene_write_snapshot(node));
    SceneNode* back = scene_read_snapshot(snapshot.data(), snapshot.size(), &refusal);
    ASSERT_NE(back, nullptr) << refusal.message;
    SceneNode* copy = node_copy(back);
    // Generous: comparing each with all before it took minutes.
    EXPECT_LT(seconds_since(start), 5.0);
    for (const SceneNode* n : {(const SceneNode*)node, (const SceneNode*)back, (const SceneNode*)copy}) {
        ASSERT_EQ(n->group_count, count);
        EXPECT_STREQ(n->groups[0], "g0");
        EXPECT_STREQ(n->groups[count / 2], ("g" + std::to_string(count / 2)).c_str());
        EXPECT_STREQ(n->groups[count - 1], ("g" + std::to_string(count - 1)).c_str());
    }
    EXPECT_EQ(take(scene_write_snapshot(copy)), snapshot);
    node_free(copy);
    node_free(back);
    node_free(node);

    EXPECT_EQ(read(scene("{\"name\": \"Main\", \"type\": \"Node\", \"groups\": [" + groups + ", \"g123\"]}"), nullptr),
              nullptr);
    expect_refusal("bad_scene", "groups is a list of group names, each there once, and entry 200000 isn't one.",
                   "Main", nullptr);
    // A repeat of the first or the last, an empty name, a control character,
    // not a string: among a hundred as among 200000.
    groups = groups.substr(0, groups.find(", \"g100\""));
    for (const char* extra : {"\"g0\"", "\"g99\"", "\"\"", "\"tab\\tname\"", "7"}) {
        EXPECT_EQ(read(scene("{\"name\": \"Main\", \"type\": \"Node\", \"groups\": [" + groups + ", " + extra + "]}"),
                       nullptr),
                  nullptr)
            << extra;
        expect_refusal("bad_scene", "groups is a list of group names, each there once, and entry 100 isn't one.",
                       "Main", nullptr);
    }
    // An instance root's groups from its file count among many as among few.
    write("enemy.qor", scene("{\"name\": \"Enemy\", \"type\": \"Node\", \"groups\": [\"enemies\", \"bosses\"]}"));
    std::string own;
    for (int i = 0; i < 20; i++) own += "\"own" + std::to_string(i) + "\", ";
    write("a.qor", scene("{\"name\": \"Main\", \"type\": \"Node\", \"children\": [{\"name\": \"E\", \"scene\": "
                         "\"enemy.qor\", \"groups\": [" + own + "\"bosses\"]}]}"));
    EXPECT_EQ(read_file("a.qor"), nullptr);
    expect_refusal("bad_scene", "groups is a list of group names, each there once, and entry 20 isn't one.",
                   "Main/E", nullptr);
    write("b.qor", scene("{\"name\": \"Main\", \"type\": \"Node\", \"children\": [{\"name\": \"E\", \"scene\": "
                         "\"enemy.qor\", \"groups\": [" + own + "\"last\"]}]}"));
    SceneNode* b = read_file("b.qor");
    ASSERT_NE(b, nullptr) << refusal.message;
    const SceneNode* e = b->children[0];
    ASSERT_EQ(e->group_count, 23);
    EXPECT_STREQ(e->groups[1], "bosses");
    EXPECT_STREQ(e->groups[2], "own0");
    EXPECT_STREQ(e->groups[22], "last");
    EXPECT_EQ(e->base_group_count, 2);
    node_free(b);
}

TEST_F(SceneFileTest, WriterFormsForEveryKindOfValue) {
    SceneNode* main = node_new(node_class_find("Control"), "Main");
    SceneNode* label = node_new(node_class_find("Label"), "L\xc3\xa9");
    node_insert_child(main, label, -1);
    auto set = [&](const char* prop, const char* json) {
        char* error = nullptr;
        JsonValue* v = json_parse(json, strlen(json), &error);
        ASSERT_NE(v, nullptr);
        int32_t k = node_class_prop_index(label->type, prop);
        PropValue value = {};
        char* message = nullptr;
        ASSERT_TRUE(prop_value_parse(label->type->props[k], v, &value, &message)) << message;
        node_set_value_taking(label, k, value);
        json_free(v);
    };
    set("text", "\"Line\\none \\\"q\\\" \\u0001\"");
    set("font_color", "[0.1, 0.2, 0.3, 0.4]");
    set("modulate", "\"#00000000\"");
    set("visible", "false");
    set("anchor_right", "1");
    node_add_group(label, "ui");
    node_add_group(label, "a/b");
    std::string text = take(scene_write_file_form(main));
    EXPECT_EQ(text,
              "{\n  \"format\": \"qor.scene/1\",\n  \"root\": {\n    \"name\": \"Main\",\n    \"type\": \"Control\",\n"
              "    \"children\": [\n      {\n        \"name\": \"L\xc3\xa9\",\n        \"type\": \"Label\",\n"
              "        \"props\": {\n          \"anchor_right\": 1,\n          \"visible\": false,\n"
              "          \"modulate\": \"#00000000\",\n          \"text\": \"Line\\none \\\"q\\\" \\u0001\",\n"
              "          \"font_color\": [0.1, 0.2, 0.3, 0.4]\n        },\n        \"groups\": [\"ui\", \"a/b\"]\n"
              "      }\n    ]\n  }\n}\n");
    expect_canonical(text);
    SceneNode* back = read(text, nullptr);
    ASSERT_NE(back, nullptr) << refusal.message;
    EXPECT_EQ(take(scene_write_file_form(back)), text);
    expect_canonical(take(scene_write_snapshot(back)));
    EXPECT_EQ(take(scene_write_snapshot(back)), take(scene_write_snapshot(main)));
    node_free(back);
    node_free(main);
}

// Comparing while writing agrees with writing then comparing, whichever way
// the pieces reach the text: escaped strings, long runs, the chunk's edges.
TEST_F(SceneFileTest, SnapshotMatchesOnlyItsExactText) {
    SceneNode* main = node_new(node_class_find("Control"), "Main");
    SceneNode* label = node_new(node_class_find("Label"), "Label");
    node_insert_child(main, label, -1);
    std::string long_text(20000, 'x');
    long_text[9000] = '"';  // escaped: goes through the JSON writer
    int32_t k = node_class_prop_index(label->type, "text");
    mem_release(node_value_mut(label, k)->text);
    node_value_mut(label, k)->text = text_dup(long_text.c_str());
    for (int i = 0; i < 300; i++) {
        char name[16];
        snprintf(name, sizeof name, "N%d", i);
        node_insert_child(main, node_new(node_class_find("Node2D"), name), -1);
    }
    const std::string snapshot = take(scene_write_snapshot(main));
    const std::string file_form = take(scene_write_file_form(main));
    // With no instance in it the two forms are one text.
    EXPECT_TRUE(scene_forms_same(main));
    EXPECT_EQ(snapshot, file_form);
    EXPECT_FALSE(scene_forms_same(nullptr));
    EXPECT_TRUE(scene_snapshot_matches(main, snapshot.c_str()));
    EXPECT_FALSE(scene_unsaved(main, file_form.c_str()));
    std::string changed_early = snapshot, changed_late = snapshot;
    changed_early[100] ^= 1;
    changed_late[snapshot.size() - 10] ^= 1;
    std::string changed_in_escape = snapshot;
    changed_in_escape[snapshot.find("\\\"")] = 'y';
    const std::string cases[] = {snapshot.substr(0, snapshot.size() - 1), snapshot + " ", changed_early, changed_late,
                                 changed_in_escape, ""};
    for (const std::string& other : cases) {
        EXPECT_FALSE(scene_snapshot_matches(main, other.c_str())) << other.size();
        EXPECT_TRUE(scene_unsaved(main, other.c_str()));
    }
    EXPECT_FALSE(scene_snapshot_matches(main, nullptr));
    EXPECT_FALSE(scene_snapshot_matches(nullptr, snapshot.c_str()));
    node_free(main);
}

}  // namespace

namespace {

// Numbers in a written scene are exactly what json_number_from_float gives,
// over whole numbers, fractions and the edges of the float range.
TEST(SceneFileNumbers, WrittenAsTheJsonWriterWouldWriteThem) {
    node_class_at(0);
    std::vector<float> values = {0.0f, -0.0f, 1.0f, -1.0f, 0.1f, 0.6f, 1.5f, 16777215.0f, -16777215.0f,
                                 16777216.0f, 16777218.0f, 1e10f, 1.5e20f, 3.4028235e38f, 1e-45f, 123456.78f};
    for (int i = 0; i < 2000; i++) {
        values.push_back((float)(i * 7919 % 100000) - 50000.0f);
        values.push_back((float)i / 7.0f);
        values.push_back((float)(i * 104729) * 1024.0f);
    }
    SceneNode* node = node_new(node_class_find("Node2D"), "N");
    int32_t k = node_class_prop_index(node->type, "rotation");
    for (float f : values) {
        node_value_mut(node, k)->xyzw[0] = f;
        char* text = scene_write_snapshot(node);
        JsonValue* expect = json_new_number(json_number_from_float(f));
        char* number = json_write(expect);
        std::string written = text;
        std::string want = "\"rotation\": " + std::string(number) + "\n";
        if (f == 0.0f && !signbit(f)) want = "\"type\": \"Node2D\"\n";  // the initial value isn't written
        EXPECT_NE(written.find(want), std::string::npos) << f << "\n" << written;
        mem_release(number);
        json_free(expect);
        mem_release(text);
    }
    node_free(node);
}

}  // namespace
