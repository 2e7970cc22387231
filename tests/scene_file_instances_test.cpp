// Scene file instances: nesting, cycles, conflicts, loading one, and the limits
// on the nodes and texts that instances bring in.
#include "scene/scene_internal.h"
#include "tests/scene_file_fixture.h"

namespace {

TEST_F(SceneFileTest, InstanceOfItselfIsRefused) {
    write("main.qor", scene("{\"name\": \"Main\", \"type\": \"Node\", \"children\": [{\"name\": \"Self\", "
                            "\"scene\": \"main.qor\"}]}"));
    EXPECT_EQ(read_file("main.qor"), nullptr);
    expect_refusal("bad_scene", "In the scene main.qor, at Main/Self: The scene main.qor ends up inside itself.",
                   "Main/Self", "Take the instance out of one of them.");
}

TEST_F(SceneFileTest, CyclesAreFoundThroughOtherSpellings) {
    // "sub/../x.qor" and ".//x.qor" name the same file as "x.qor".
    write("x.qor", scene("{\"name\": \"X\", \"type\": \"Node\", \"children\": [{\"name\": \"Y\", "
                         "\"scene\": \"sub/../y.qor\"}]}"));
    write("y.qor", scene("{\"name\": \"Y\", \"type\": \"Node\", \"children\": [{\"name\": \"Back\", "
                         "\"scene\": \".//x.qor\"}]}"));
    write("sub/keep.qor", "{}");
    write("main.qor", scene("{\"name\": \"Main\", \"type\": \"Node\", \"children\": [{\"name\": \"X\", "
                            "\"scene\": \"x.qor\"}]}"));
    EXPECT_EQ(read_file("main.qor"), nullptr);
    // Caught on coming back to x.qor, not after sixteen levels.
    expect_refusal("bad_scene", "In the scene sub/../y.qor, at Y/Back: The scene .//x.qor ends up inside itself.",
                   "Main/X", "Take the instance out of one of them.");

    // A missing file is compared by its tidied name.
    char* a = path_normalise("a//b/./../c/");
    EXPECT_STREQ(a, "a/c");
    mem_release(a);
}

TEST_F(SceneFileTest, NestingSixteenDeepReadsAndSeventeenDoesNot) {
    // level0.qor instances level1.qor ... level16.qor: 16 files below the one read.
    for (int i = 0; i <= 16; i++) {
        std::string child = i < 16 ? ", \"children\": [{\"name\": \"L" + std::to_string(i + 1) +
                                         "\", \"scene\": \"level" + std::to_string(i + 1) + ".qor\"}]"
                                   : "";
        write("level" + std::to_string(i) + ".qor",
              scene("{\"name\": \"Level" + std::to_string(i) + "\", \"type\": \"Node\"" + child + "}"));
    }
    SceneNode* deep = read_file("level0.qor");
    ASSERT_NE(deep, nullptr) << refusal.message;
    EXPECT_EQ(node_count(deep), 17);
    std::string snapshot = take(scene_write_snapshot(deep));
    expect_canonical(snapshot);
    expect_canonical(take(scene_write_file_form(deep)));
    SceneNode* back = scene_read_snapshot(snapshot.data(), snapshot.size(), &refusal);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(take(scene_write_snapshot(back)), snapshot);
    node_free(back);
    node_free(deep);

    write("level16.qor", scene("{\"name\": \"Level16\", \"type\": \"Node\", \"children\": [{\"name\": \"L17\", "
                               "\"scene\": \"level17.qor\"}]}"));
    write("level17.qor", scene("{\"name\": \"Level17\", \"type\": \"Node\"}"));
    EXPECT_EQ(read_file("level0.qor"), nullptr);
    expect_refusal("bad_scene",
                   "In the scene level16.qor, at Level16/L17: Scenes are inside scenes more than 16 deep here.",
                   "Level0/L1", nullptr);
}

TEST_F(SceneFileTest, InstanceConflictsAndBrokenFiles) {
    write("enemy.qor", scene("{\"name\": \"Enemy\", \"type\": \"RigidBody2D\", \"groups\": [\"enemies\", "
                             "\"bosses\"], \"children\": [{\"name\": \"Gun\", \"type\": \"Node2D\"}]}"));
    // The using scene lists a group its file now gives.
    write("a.qor", scene("{\"name\": \"Main\", \"type\": \"Node\", \"children\": [{\"name\": \"E\", \"scene\": "
                         "\"enemy.qor\", \"groups\": [\"bosses\"]}]}"));
    EXPECT_EQ(read_file("a.qor"), nullptr);
    expect_refusal("bad_scene", "groups is a list of group names, each there once, and entry 0 isn't one.",
                   "Main/E", nullptr);
    // A child of its own with the name of one the file now has.
    write("b.qor", scene("{\"name\": \"Main\", \"type\": \"Node\", \"children\": [{\"name\": \"E\", \"scene\": "
                         "\"enemy.qor\", \"children\": [{\"name\": \"Gun\", \"type\": \"Node\"}]}]}"));
    EXPECT_EQ(read_file("b.qor"), nullptr);
    expect_refusal("bad_scene", "Two children are called Gun. Names are unique among siblings.", "Main/E", nullptr);

    write("c.qor", scene("{\"name\": \"Main\", \"type\": \"Node\", \"children\": [{\"name\": \"E\", \"scene\": "
                         "\"missing.qor\"}]}"));
    EXPECT_EQ(read_file("c.qor"), nullptr);
    std::string expect = "Main/E is an instance of the scene missing.qor, which can't be read: can't open " + dir +
                         "/missing.qor: No such file or directory";
    expect_refusal("bad_scene", expect.c_str(), "Main/E",
                   "Scene files are named from the folder of the scene that uses them.");

    write("sub/placeholder.qor", "");
    write("d.qor", scene("{\"name\": \"Main\", \"type\": \"Node\", \"children\": [{\"name\": \"E\", \"scene\": "
                         "\"sub\"}]}"));
    EXPECT_EQ(read_file("d.qor"), nullptr);
    expect = "Main/E is an instance of the scene sub, which can't be read: can't open " + dir +
             "/sub: not a regular file";
    EXPECT_STREQ(refusal.message, expect.c_str());

    write("notjson.qor", "{\"format\": ");
    write("e.qor", scene("{\"name\": \"Main\", \"type\": \"Node\", \"children\": [{\"name\": \"E\", \"scene\": "
                         "\"notjson.qor\"}]}"));
    EXPECT_EQ(read_file("e.qor"), nullptr);
    EXPECT_STREQ(refusal.code, "bad_scene");
    EXPECT_EQ(std::string(refusal.message).rfind("Main/E is an instance of the scene notjson.qor, which isn't JSON. "
                                                 "At line 1, column ", 0), 0u) << refusal.message;
    EXPECT_STREQ(refusal.path, "Main/E");

    // Errors inside nested instances name the innermost file once, and the
    // outermost instance node as the path.
    write("sub/inner.qor", scene("{\"name\": \"In\", \"type\": \"Node2D\", \"props\": {\"z_index\": 9999}}"));
    write("sub/mid.qor", scene("{\"name\": \"Mid\", \"type\": \"Node\", \"children\": [{\"name\": \"I\", "
                               "\"scene\": \"inner.qor\"}]}"));
    write("f.qor", scene("{\"name\": \"Main\", \"type\": \"Node\", \"children\": [{\"name\": \"M\", \"scene\": "
                         "\"sub/mid.qor\"}]}"));
    EXPECT_EQ(read_file("f.qor"), nullptr);
    expect_refusal("bad_scene", "In the scene inner.qor, at In: z_index is from -4096 to 4096, and 9999 isn't.",
                   "Main/M", nullptr);

    write("g.qor", scene("{\"name\": \"Main\", \"type\": \"Node\", \"children\": [{\"name\": \"E\", \"scene\": "
                         "\"sub/top.qor\"}]}"));
    write("sub/top.qor", "{\"format\": \"qor.scene/1\", \"root\": {\"name\": \"T\", \"type\": \"Node\"}, \"x\": 1}");
    EXPECT_EQ(read_file("g.qor"), nullptr);
    expect_refusal("bad_scene", "In the scene sub/top.qor: A scene has format and root, and nothing else.", "Main/E",
                   nullptr);
}

TEST_F(SceneFileTest, NestedInstancesAndLoadInstance) {
    write("parts/wheel.qor", scene("{\"name\": \"Wheel\", \"type\": \"Sprite2D\", \"groups\": [\"round\"]}"));
    write("parts/car.qor", scene("{\"name\": \"Car\", \"type\": \"Node2D\", \"children\": [{\"name\": \"W1\", "
                                 "\"scene\": \"wheel.qor\", \"props\": {\"rotation\": 90}, \"groups\": [\"front\"]}]}"));
    Refusal r = {};
    SceneNode* car = scene_load_instance("parts/car.qor", dir.c_str(), "MyCar", nullptr, &r);
    ASSERT_NE(car, nullptr) << r.message;
    EXPECT_STREQ(car->name, "MyCar");
    EXPECT_STREQ(car->scene, "parts/car.qor");
    EXPECT_EQ(car->inherited, 0);
    ASSERT_EQ(car->child_count, 1);
    SceneNode* w1 = car->children[0];
    EXPECT_EQ(w1->inherited, 1);
    EXPECT_STREQ(w1->scene, "wheel.qor");
    EXPECT_EQ(w1->group_count, 2);
    EXPECT_EQ(node_instance_root(w1), car);

    SceneNode* main = node_new(node_class_find("Node2D"), "Main");
    node_insert_child(main, car, -1);
    std::string file = take(scene_write_file_form(main));
    EXPECT_EQ(file, "{\n  \"format\": \"qor.scene/1\",\n  \"root\": {\n    \"name\": \"Main\",\n    \"type\": "
                    "\"Node2D\",\n    \"children\": [\n      {\n        \"name\": \"MyCar\",\n        \"scene\": "
                    "\"parts/car.qor\"\n      }\n    ]\n  }\n}\n");
    // It reads back the same, and so does its snapshot.
    SceneNode* again = read(file, dir.c_str());
    ASSERT_NE(again, nullptr) << refusal.message;
    EXPECT_EQ(take(scene_write_snapshot(again)), take(scene_write_snapshot(main)));
    node_free(again);
    node_free(main);

    EXPECT_EQ(scene_load_instance("nope.qor", dir.c_str(), "N", nullptr, &r), nullptr);
    EXPECT_STREQ(r.path, "N");
    EXPECT_EQ(std::string(r.message).rfind("N is an instance of the scene nope.qor, which can't be read: ", 0), 0u);
    EXPECT_EQ(scene_load_instance("", dir.c_str(), "N", nullptr, &r), nullptr);
    EXPECT_STREQ(r.message, "scene is the name of a scene file.");
    refusal_clear(&r);
}

// The most memory the process has held so far, in MiB.
long peak_mib() {
    return (long)(test_own_peak_kib() / 1024);
}

// Files of about 1 KB in all that instance each other ten times over:
// l<n>.qor holds ten instances of l<n-1>.qor and l0.qor is one node, so
// l5.qor stands for 111111 nodes and l8.qor for 111111111.
void write_fan_out(TempDir& temp, const std::string& folder, int levels) {
    auto scene_of = [](const std::string& root) { return "{\"format\": \"qor.scene/1\", \"root\": " + root + "}"; };
    temp.write(folder + "/l0.qor", scene_of("{\"name\": \"L\", \"type\": \"Node\"}"));
    for (int n = 1; n <= levels; n++) {
        std::string children;
        for (int i = 0; i < 10; i++)
            children += std::string(i ? ", " : "") + "{\"name\": \"I" + std::to_string(i) + "\", \"scene\": \"l" +
                        std::to_string(n - 1) + ".qor\"}";
        temp.write(folder + "/l" + std::to_string(n) + ".qor",
                   scene_of("{\"name\": \"L\", \"type\": \"Node\", \"children\": [" + children + "]}"));
    }
}

// A scene is at most a million nodes, counting what its instances bring in:
// files that fan out past that are refused from the count of their parsed
// files, before a node is made, naming the file (or, for add, the instance
// and its file) and the limit. The nodes a scene already has count with
// those an instance would bring in.
TEST_F(SceneFileTest, ScenesFanningOutPastTheNodeLimitAreRefusedBeforeTheyAreMade) {
    write_fan_out(temp, "fan", 8);
    // Nine instances of l5.qor and a root: exactly the limit.
    std::string nine;
    for (int i = 0; i < 9; i++)
        nine += std::string(i ? ", " : "") + "{\"name\": \"N" + std::to_string(i) + "\", \"scene\": \"l5.qor\"}";
    write("fan/nine.qor", scene("{\"name\": \"Nine\", \"type\": \"Node\", \"children\": [" + nine + "]}"));
    const char* open_fix = "Instance fewer copies, or split it into scenes that are opened one at a time.";
    const char* add_fix = "Add it to a smaller scene, or make its scene smaller.";

    long peak_before = peak_mib();
    auto start = std::chrono::steady_clock::now();
    const std::string file = dir + "/fan/l8.qor";
    const std::string text = read_text(file);
    EXPECT_EQ(scene_read_named(text.data(), text.size(), file.c_str(), &refusal), nullptr);
    expect_refusal("bad_scene",
                   (file + " holds more than 1000000 nodes, counting what its instances bring in, and a scene can "
                           "hold at most 1000000.").c_str(),
                   nullptr, open_fix);
    // Without the file's name, the scene is what holds them.
    EXPECT_EQ(read_file("fan/l7.qor"), nullptr);
    expect_refusal("bad_scene",
                   "The scene holds more than 1000000 nodes, counting what its instances bring in, and a scene can "
                   "hold at most 1000000.",
                   nullptr, open_fix);
    // A file using the fan-out as one instance among others.
    write("uses.qor", scene("{\"name\": \"Main\", \"type\": \"Node\", \"children\": [{\"name\": \"A\", \"type\": "
                            "\"Node\"}, {\"name\": \"Fan\", \"scene\": \"fan/l6.qor\"}]}"));
    EXPECT_EQ(read_file("uses.qor"), nullptr);
    EXPECT_EQ(std::string(refusal.message).rfind("The scene holds more than 1000000 nodes", 0), 0u) << refusal.message;

    Refusal r = {};
    EXPECT_EQ(scene_load_instance("fan/l8.qor", dir.c_str(), "L8", nullptr, &r), nullptr);
    EXPECT_STREQ(r.code, "bad_scene");
    EXPECT_STREQ(r.message, "L8 is an instance of the scene fan/l8.qor, which would bring the scene to more than "
                            "1000000 nodes, and a scene can hold at most 1000000.");
    EXPECT_STREQ(r.path, "L8");
    EXPECT_STREQ(r.fix, add_fix);
    // nine.qor alone fits; with the one node of the scene it goes into, it doesn't.
    SceneNode* main = node_new(node_class_find("Node"), "Main");
    EXPECT_EQ(scene_load_instance("fan/nine.qor", dir.c_str(), "Nine", main, &r), nullptr);
    EXPECT_STREQ(r.message, "Nine is an instance of the scene fan/nine.qor, which would bring the scene to more than "
                            "1000000 nodes, and a scene can hold at most 1000000.");
    EXPECT_STREQ(r.path, "Nine");
    node_free(main);
    refusal_clear(&r);
    // Generous bounds: building the 111111111 nodes would take minutes and
    // some 100 GB, and even the million the limit allows takes seconds.
    EXPECT_LT(seconds_since(start), 5.0);
    EXPECT_LT(peak_mib() - peak_before, 256);
}

// A file holding more nodes than the limit by itself is counted from its
// bytes and refused before it is parsed: a parse would take ten times the
// file and seconds.
TEST_F(SceneFileTest, AFileOfMoreNodesThanTheLimitIsRefusedBeforeItIsParsed) {
    std::string nodes;
    nodes.reserve((size_t)SCENE_MAX_NODES * 28);
    for (int32_t i = 0; i <= SCENE_MAX_NODES - 1; i++) nodes += i ? ",{\"name\":\"N\",\"type\":\"Node\"}" : "{\"name\":\"N\",\"type\":\"Node\"}";
    std::string text = scene("{\"name\": \"Main\", \"type\": \"Node\", \"children\": [" + nodes + "]}");
    nodes = std::string();
    long peak_before = peak_mib();
    const std::string file = dir + "/crowd.qor";
    EXPECT_EQ(scene_read_named(text.data(), text.size(), file.c_str(), &refusal), nullptr);
    expect_refusal("bad_scene",
                   (file + " holds more than 1000000 nodes, counting what its instances bring in, and a scene can "
                           "hold at most 1000000.").c_str(),
                   nullptr, "Instance fewer copies, or split it into scenes that are opened one at a time.");
    // The file's text is some 30 MB; its parsed tree would be hundreds.
    EXPECT_LT(peak_mib() - peak_before, 64);
}

// The count from the bytes is the parsed scene's, or less where it can't
// tell (an instance, a key written with escapes): never more, so nothing
// within the limit is refused by it.
TEST(SceneTextCount, CountsTheNodesAParseWouldFindAndNoMore) {
    auto file = [](const std::string& root) { return "{\"format\": \"qor.scene/1\", \"root\": " + root + "}"; };
    struct Case {
        std::string text;
        int64_t room, count;
    };
    const Case cases[] = {
        {file("{\"name\": \"M\", \"type\": \"Node\", \"children\": [{\"name\": \"A\", \"type\": \"Node\"}, "
              "{\"name\": \"B\", \"type\": \"Node\", \"children\": [{\"name\": \"C\", \"type\": \"Node\"}]}]}"),
         100, 4},
        // Braces, brackets, quotes and keys inside strings are text.
        {file("{\"name\": \"a{\\\"children\\\": [{}, {}]}\\\\\", \"type\": \"Node\", \"children\": [{\"name\": "
              "\"]}\", \"type\": \"Node\"}]}"),
         100, 2},
        // Objects under other keys, or children that aren't objects, are no nodes.
        {file("{\"name\": \"M\", \"type\": \"Node\", \"props\": {\"children\": [{\"a\": 1}], \"root\": {}}, "
              "\"children\": [1, [{}], \"x\", {\"name\": \"A\", \"type\": \"Node\", \"groups\": [\"children\"]}]}"),
         100, 2},
        // An instance counts when its file is parsed; its added children count here.
        {file("{\"name\": \"M\", \"type\": \"Node\", \"children\": [{\"name\": \"I\", \"scene\": \"i.qor\", "
              "\"children\": [{\"name\": \"X\", \"type\": \"Node\"}]}]}"),
         100, 2},
        // A key written with an escape isn't recognised: counted short.
        {file("{\"name\": \"M\", \"type\": \"Node\", \"childr\\u0065n\": [{\"name\": \"A\", \"type\": \"Node\"}]}"),
         100, 1},
        // Past the room it stops, one over.
        {file("{\"name\": \"M\", \"children\": [{}, {}, {}, {}, {}, {}]}"), 3, 4},
        // Cut short, unbalanced, or in a string that never ends: can't tell.
        {file("{\"name\": \"M\", \"children\": [{}, {}"), 100, -1},
        {"{}]}", 100, -1},
        {"{\"format\": \"qor.scene/1\", \"root\": {\"name\": \"M", 100, -1},
        {std::string(200, '[') + std::string(200, ']'), 100, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(scene_count_text_nodes(c.text.data(), c.text.size(), c.room), c.count) << c.text;
        // The parsed scene agrees where the text is one.
        Refusal r = {};
        SceneNode* root = c.count > 0 && c.room == 100 && c.text.find("i.qor") == std::string::npos
                              ? scene_read(c.text.data(), c.text.size(), nullptr, &r)
                              : nullptr;
        if (root) {
            int64_t parsed = 0;
            std::vector<const SceneNode*> todo = {root};
            while (!todo.empty()) {
                const SceneNode* n = todo.back();
                todo.pop_back();
                parsed++;
                for (int32_t i = 0; i < n->child_count; i++) todo.push_back(n->children[i]);
            }
            EXPECT_LE(c.count, parsed) << c.text;
            node_free(root);
        }
        refusal_clear(&r);
    }
}

// Texts are bounded as well: a node with a 4 MiB text instanced a hundred
// times would copy it into 800 MiB (the instance keeps its file's values
// beside its own). Refused as the copies are made, once they pass 256 MiB.
TEST_F(SceneFileTest, ScenesPastTheTextLimitAreRefusedAsTheyGrow) {
    write("big.qor", scene("{\"name\": \"Big\", \"type\": \"Node\", \"props\": {\"code\": \"" +
                           std::string(4 << 20, 'x') + "\"}}"));
    std::string tens, hundred;
    for (int i = 0; i < 10; i++) {
        tens += std::string(i ? ", " : "") + "{\"name\": \"B" + std::to_string(i) + "\", \"scene\": \"big.qor\"}";
        hundred += std::string(i ? ", " : "") + "{\"name\": \"T" + std::to_string(i) + "\", \"scene\": \"ten.qor\"}";
    }
    write("ten.qor", scene("{\"name\": \"Ten\", \"type\": \"Node\", \"children\": [" + tens + "]}"));
    write("main.qor", scene("{\"name\": \"Main\", \"type\": \"Node\", \"children\": [" + hundred + "]}"));
    EXPECT_EQ(read_file("main.qor"), nullptr);
    // 8 MiB and a little for each: past 256 MiB with the 32nd, in T3.
    expect_refusal("bad_scene",
                   "The scene holds more than 256 MiB of names, text values and groups, counting what its instances "
                   "bring in, and a scene can hold at most 256 MiB.",
                   "Main/T3", "Instance fewer copies, or split it into scenes that are opened one at a time.");
    // Thirty of them are a scene.
    write("thirty.qor", scene("{\"name\": \"Main\", \"type\": \"Node\", \"children\": [" +
                              hundred.substr(0, hundred.find(", {\"name\": \"T3\"")) + "]}"));
    SceneNode* thirty = read_file("thirty.qor");
    ASSERT_NE(thirty, nullptr) << refusal.message;
    EXPECT_EQ(node_count(thirty), 1 + 3 * 11);
    node_free(thirty);
}

}  // namespace
