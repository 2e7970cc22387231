// The scene tree: names, paths, free names, children, groups, matching,
// copies and signal connections.
#include <gtest/gtest.h>

#include <string.h>
#include <string>
#include <vector>

#include "scene/scene.h"

namespace {

// Nodes made with root() are kept in `roots` and freed in TearDown before the live-block count is
// compared. Nodes made with add() belong to their parent and are freed along with it.
class SceneTreeTest : public ::testing::Test {
protected:
    int64_t live = 0;
    std::vector<SceneNode*> roots;
    void SetUp() override {
        // As in the other fixtures, this runs before counting, so its allocations aren't taken for
        // leaks.
        node_class_at(0);
        live = mem_live_blocks();
    }
    void TearDown() override {
        for (SceneNode* r : roots) node_free(r);
        EXPECT_EQ(mem_live_blocks(), live);
    }
    SceneNode* root(const char* type, const char* name) {
        SceneNode* r = node_new(node_class_find(type), name);
        roots.push_back(r);
        return r;
    }
    // Index -1 appends: in PathsAndLookups, Pl is added after Player and ends up at index 1.
    static SceneNode* add(SceneNode* parent, const char* type, const char* name) {
        SceneNode* n = node_new(node_class_find(type), name);
        node_insert_child(parent, n, -1);
        return n;
    }
    // A null path is shown as "(absent)".
    static std::string path(const SceneNode* n) {
        char* p = node_path(n);
        std::string s = p ? p : "(absent)";
        mem_release(p);
        return s;
    }
    static std::string free_name(const SceneNode* parent, const char* wanted) {
        char* t = node_free_child_name(parent, wanted);
        std::string s = t;
        mem_release(t);
        return s;
    }
};

// A new node gets copies of its class's initial values, with string values owned by the node. It
// has no children, groups, scene or base values, and it isn't inherited.
TEST_F(SceneTreeTest, NewNodeHasInitialValues) {
    SceneNode* n = root("LineEdit", "Field");
    EXPECT_STREQ(n->name, "Field");
    EXPECT_EQ(n->child_count, 0);
    EXPECT_EQ(n->group_count, 0);
    EXPECT_EQ(n->scene, nullptr);
    EXPECT_EQ(n->base_values, nullptr);
    EXPECT_EQ(n->inherited, 0);
    int32_t k = node_class_prop_index(n->type, "secret_character");
    EXPECT_STREQ(node_value_mut(n, k)->text, "\xe2\x80\xa2");
    EXPECT_NE(node_value_mut(n, k)->text, n->type->props[k]->initial.text);  // owned copy
    EXPECT_EQ(node_value_mut(n, node_class_prop_index(n->type, "focus_mode"))->whole, 2);
    // A null class gives no node, for both constructors.
    EXPECT_EQ(node_new(nullptr, "x"), nullptr);
    EXPECT_EQ(node_new_taking(nullptr, text_dup("x")), nullptr);  // the name isn't left behind
    // A null name that is handed over becomes "".
    SceneNode* taken = node_new_taking(n->type, nullptr);
    EXPECT_STREQ(taken->name, "");
    node_free(taken);
}

TEST_F(SceneTreeTest, NameRules) {
    std::string long200(200, 'a'), long201(201, 'a');
    struct Case {
        std::string name;
        bool absent;
        const char* message;  // absent when valid
    };
    const char* slash = "A node's name can't have a / in it, since paths are names joined by /.";
    const char* control = "A node's name can't have control characters in it.";
    // Names are measured in bytes: 200 a's pass and 201 don't, and "." and ".." are refused while
    // "..." and ".a" pass. When a name has both a / and a control byte, the one nearer the end
    // decides the message, so "a/b\x01" gets the control message and "a\x01/b" the slash one. Tab
    // and DEL (0x7f) count as control characters.
    const Case cases[] = {
        {"", true, "A node's name can't be empty."},
        {"", false, "A node's name can't be empty."},
        {".", false, "A node can't be called . or .."},
        {"..", false, "A node can't be called . or .."},
        {"...", false, nullptr},
        {".a", false, nullptr},
        {long200, false, nullptr},
        {long201, false, "A node's name can be 200 bytes at most."},
        {"\xc3\xa9", false, nullptr},
        {"a/b", false, slash},
        {"a/b\x01", false, control},
        {"a\x01/b", false, slash},
        {"tab\there", false, control},
        {"del\x7f", false, control},
        {"Player 2_x-y", false, nullptr},
    };
    for (const Case& c : cases) {
        Refusal r = {};
        // `absent` passes a null pointer rather than ""; both are refused as empty.
        bool ok = node_name_check(c.absent ? nullptr : c.name.c_str(), &r);
        EXPECT_EQ(ok, c.message == nullptr) << c.name;
        if (c.message) {
            EXPECT_STREQ(r.code, "bad_name");
            EXPECT_STREQ(r.message, c.message) << c.name;
            EXPECT_EQ(r.path, nullptr);
            EXPECT_STREQ(r.fix, "Use letters, digits, spaces, _ or -.");
        } else {
            EXPECT_EQ(r.message, nullptr);
        }
        // The refusal is cleared on both outcomes.
        refusal_clear(&r);
    }
    EXPECT_FALSE(node_name_check("..", nullptr));  // no refusal to fill
}

TEST_F(SceneTreeTest, GroupNameRules) {
    struct Case {
        const char* name;
        const char* message;
    };
    std::string long201(201, 'g');
    // Unlike node names, group names may contain / and may be . or ..; null and "" are both
    // refused as empty.
    const Case cases[] = {
        {"a/b", nullptr},
        {".", nullptr},
        {"..", nullptr},
        {nullptr, "A group's name can't be empty."},
        {"", "A group's name can't be empty."},
        {"a\tb", "A group's name can't have control characters in it."},
        {long201.c_str(), "A group's name can be 200 bytes at most."},
    };
    for (const Case& c : cases) {
        Refusal r = {};
        EXPECT_EQ(group_name_check(c.name, &r), c.message == nullptr);
        if (c.message) {
            EXPECT_STREQ(r.message, c.message);
            EXPECT_STREQ(r.code, "bad_name");
            EXPECT_STREQ(r.fix, "Use letters, digits, spaces, _ or -.");
        }
        refusal_clear(&r);
    }
}

TEST_F(SceneTreeTest, PathsAndLookups) {
    SceneNode* main = root("Node2D", "Main");
    SceneNode* player = add(main, "Sprite2D", "Player");
    SceneNode* gun = add(player, "Node2D", "Gun");
    SceneNode* pl = add(main, "Node", "Pl");
    EXPECT_EQ(path(gun), "Main/Player/Gun");
    EXPECT_EQ(path(main), "Main");
    struct Case {
        const char* path;
        SceneNode* expect;
    };
    // A path starts with the root's own name and matches whole names, case-sensitively. A leading,
    // trailing or doubled / fails, and so does a prefix of a name ("Main/Play", "Mai") or a
    // skipped level ("Main/Gun").
    const Case cases[] = {
        {"Main", main},       {"Main/Player", player}, {"Main/Player/Gun", gun}, {"Main/Pl", pl},
        {"main", nullptr},    {"", nullptr},           {"/Main", nullptr},       {"Main/", nullptr},
        {"Main//Player", nullptr}, {"Main/Play", nullptr}, {"Main/Player/", nullptr}, {"Mai", nullptr},
        {"Main/Gun", nullptr}, {"Main/Player/Gun/x", nullptr},
    };
    for (const Case& c : cases) EXPECT_EQ(node_find_path(main, c.path), c.expect) << c.path;
    EXPECT_EQ(node_find_path(nullptr, "Main"), nullptr);
    EXPECT_EQ(node_find_path(main, nullptr), nullptr);
    EXPECT_EQ(node_child_named(main, "Pl"), pl);
    EXPECT_EQ(node_child_named(main, "P"), nullptr);
    EXPECT_EQ(node_index(main), 0);
    EXPECT_EQ(node_index(pl), 1);
    EXPECT_TRUE(node_is_under(gun, main));
    // A node counts as under itself.
    EXPECT_TRUE(node_is_under(player, player));
    EXPECT_FALSE(node_is_under(main, player));
    EXPECT_FALSE(node_is_under(nullptr, main));
    // node_count counts the node and everything below it: Main, Player, Gun and Pl make 4.
    EXPECT_EQ(node_count(main), 4);
    EXPECT_EQ(node_count(gun), 1);
}

TEST_F(SceneTreeTest, InsertAndDetach) {
    SceneNode* main = root("Node", "Main");
    // Twenty children are added before the inserts below.
    for (int i = 0; i < 20; i++) add(main, "Node", ("N" + std::to_string(i)).c_str());  // past the first room of 8
    SceneNode* a = node_new(node_class_find("Node"), "A");
    node_insert_child(main, a, 0);
    EXPECT_EQ(main->children[0], a);
    SceneNode* b = node_new(node_class_find("Node"), "B");
    node_insert_child(main, b, main->child_count);
    EXPECT_EQ(main->children[main->child_count - 1], b);
    SceneNode* c = node_new(node_class_find("Node"), "C");
    // An index past the end, such as 1000, appends like child_count does.
    node_insert_child(main, c, 1000);
    EXPECT_EQ(main->children[main->child_count - 1], c);
    SceneNode* d = node_new(node_class_find("Node"), "D");
    // After A was put at 0, N0 sits at 1, so D at 2 pushes N1 to 3; the count is 20 + 4 = 24.
    node_insert_child(main, d, 2);
    EXPECT_EQ(main->children[2], d);
    EXPECT_STREQ(main->children[3]->name, "N1");
    EXPECT_EQ(d->parent, main);
    EXPECT_EQ(main->child_count, 24);

    // Detaching clears the parent and closes the gap, so N1 is back at 2, and the detached node's
    // index reads as 0.
    node_detach(d);
    EXPECT_EQ(d->parent, nullptr);
    EXPECT_EQ(main->child_count, 23);
    EXPECT_STREQ(main->children[2]->name, "N1");
    EXPECT_EQ(node_index(d), 0);
    // d no longer belongs to main, so it is freed here.
    node_free(d);
}

// Every change moves the stamp of the tree it is in, however deep the node;
// a tree cut off, made or copied gets a stamp no tree has had.
TEST_F(SceneTreeTest, EveryChangeMovesTheTreesStamp) {
    SceneNode* main = root("Node2D", "Main");
    SceneNode* a = add(main, "Node2D", "A");
    SceneNode* deep = add(add(a, "Node2D", "B"), "Node2D", "C");
    struct Case {
        const char* what;
        void (*change)(SceneNode* main, SceneNode* a, SceneNode* deep);
    };
    // The cases run in order and depend on each other: "a group removed" needs the "g" added
    // before it, and "a child detached" removes the D added by the first case.
    const Case cases[] = {
        {"a child added deep down", [](SceneNode*, SceneNode*, SceneNode* d) { add(d, "Node", "D"); }},
        {"a group added", [](SceneNode*, SceneNode*, SceneNode* d) { EXPECT_TRUE(node_add_group(d, "g")); }},
        {"a group removed", [](SceneNode*, SceneNode*, SceneNode* d) { EXPECT_TRUE(node_remove_group(d, "g")); }},
        {"a group taken over", [](SceneNode*, SceneNode*, SceneNode* d) { node_append_group_taking(d, text_dup("h")); }},
        {"marked inherited", [](SceneNode*, SceneNode* n, SceneNode*) { node_mark_inherited(n); }},
        {"a value written, then touched", [](SceneNode*, SceneNode*, SceneNode* d) {
             node_value_mut(d, node_class_prop_index(d->type, "position"))->xyzw[0] += 1;
             node_touch(d);
         }},
        {"a child detached", [](SceneNode*, SceneNode*, SceneNode* d) {
             SceneNode* child = d->children[d->child_count - 1];
             node_detach(child);
             node_free(child);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint64_t before = node_stamp(main);
        EXPECT_EQ(node_stamp(deep), before);
        c.change(main, a, deep);
        EXPECT_NE(node_stamp(main), before);
        // Every node of a tree reports the same stamp, so the deep node and the root agree after
        // each change.
        EXPECT_EQ(node_stamp(deep), node_stamp(main));
    }

    // The copy, the detached subtree `a`, main after losing `a`, and a fresh root must all have
    // stamps that differ from each other and from main's stamp before.
    uint64_t stamp = node_stamp(main);
    std::vector<uint64_t> seen = {stamp};
    SceneNode* copy = node_copy(main);
    roots.push_back(copy);
    seen.push_back(node_stamp(copy));
    node_detach(a);
    // Once detached, `a` is kept in `roots` so that TearDown frees it.
    roots.push_back(a);
    seen.push_back(node_stamp(a));
    seen.push_back(node_stamp(main));
    seen.push_back(node_stamp(root("Node", "Fresh")));
    for (size_t i = 0; i < seen.size(); i++)
        for (size_t j = i + 1; j < seen.size(); j++) EXPECT_NE(seen[i], seen[j]) << i << " " << j;
    // Reading and copying change nothing.
    stamp = node_stamp(main);
    node_free(node_copy(main));
    EXPECT_EQ(node_stamp(main), stamp);
    // A null node's stamp reads 0.
    EXPECT_EQ(node_stamp(nullptr), 0u);
}

// With Enemy and Enemy3 taken, "Enemy" gives Enemy2, the first number free from 2 upward. Once
// Enemy2 is taken too, it gives Enemy4. A wanted "Enemy2" loses its trailing digits to the stem
// "Enemy" and also gives Enemy4, while a free "Enemy12" comes back as it is.
TEST_F(SceneTreeTest, FreeChildNames) {
    SceneNode* main = root("Node", "Main");
    EXPECT_EQ(free_name(main, "Enemy"), "Enemy");
    // With no parent, nothing is taken, so the wanted name comes back unchanged.
    EXPECT_EQ(free_name(nullptr, "Enemy"), "Enemy");
    add(main, "Node", "Enemy");
    add(main, "Node", "Enemy3");
    EXPECT_EQ(free_name(main, "Enemy"), "Enemy2");
    add(main, "Node", "Enemy2");
    EXPECT_EQ(free_name(main, "Enemy"), "Enemy4");
    EXPECT_EQ(free_name(main, "Enemy2"), "Enemy4");
    EXPECT_EQ(free_name(main, "Enemy12"), "Enemy12");
    add(main, "Node", "Sprite2D");
    EXPECT_EQ(free_name(main, "Sprite2D"), "Sprite2D2");
    add(main, "Node", "12");
    EXPECT_EQ(free_name(main, "12"), "13");  // stem "1"; "12" is taken
    add(main, "Node", "7");
    // A single digit stays as the stem, so "7" taken gives "72".
    EXPECT_EQ(free_name(main, "7"), "72");
}

// The stem is cut so that the stem and the number fit in 200 bytes: 200 x's give 199 x's and "2",
// and then "3" once that is taken.
TEST_F(SceneTreeTest, FreeChildNamesStayWithinTheLimit) {
    SceneNode* main = root("Node", "Main");
    std::string n200(200, 'x');
    add(main, "Node", n200.c_str());
    std::string got = free_name(main, n200.c_str());
    EXPECT_EQ(got, std::string(199, 'x') + "2");
    EXPECT_TRUE(node_name_check(got.c_str(), nullptr));
    add(main, "Node", got.c_str());
    EXPECT_EQ(free_name(main, n200.c_str()), std::string(199, 'x') + "3");

    // A wanted name past the limit is cut to it even when free.
    EXPECT_EQ(free_name(main, std::string(205, 'q').c_str()), std::string(200, 'q'));

    // A stem of two-byte characters is cut at a character boundary.
    std::string e;
    // 100 two-byte characters make 200 bytes. Cutting one byte would split a character, so the
    // stem keeps 198 bytes and gets "2", for 199 bytes in all.
    for (int i = 0; i < 100; i++) e += "\xc3\xa9";
    add(main, "Node", e.c_str());
    got = free_name(main, e.c_str());
    EXPECT_EQ(got, e.substr(0, 198) + "2");
    EXPECT_LE(got.size(), 200u);

    // Numbers with more digits cut further.
    std::string w = std::string(195, 'y') + "99999";
    add(main, "Node", w.c_str());
    for (int i = 2; i <= 10; i++) add(main, "Node", (std::string(195, 'y') + std::to_string(i)).c_str());
    // The stem is the 195 y's, and 2 to 10 are taken, so 11 fits in 197 bytes.
    got = free_name(main, w.c_str());
    EXPECT_EQ(got, std::string(195, 'y') + "11");
    std::string v = std::string(199, 'z') + "1";
    add(main, "Node", v.c_str());
    for (int i = 2; i <= 9; i++) add(main, "Node", (std::string(199, 'z') + std::to_string(i)).c_str());
    got = free_name(main, v.c_str());
    // The stem is the 199 z's, and 2 to 9 are taken. 10 needs two digits, so the stem drops to 198
    // bytes.
    EXPECT_EQ(got, std::string(198, 'z') + "10");
    EXPECT_TRUE(node_name_check(got.c_str(), nullptr));

    // Bytes that aren't UTF-8 are cut by count: the stem keeps its start.
    std::string odd(200, '\x80');
    add(main, "Node", odd.c_str());
    EXPECT_EQ(free_name(main, odd.c_str()), std::string(199, '\x80') + "2");
}

TEST_F(SceneTreeTest, Groups) {
    SceneNode* main = root("Node", "Main");
    EXPECT_TRUE(node_add_group(main, "b"));
    EXPECT_TRUE(node_add_group(main, "a/b"));
    EXPECT_FALSE(node_add_group(main, "b"));
    EXPECT_FALSE(node_add_group(main, ""));
    EXPECT_FALSE(node_add_group(main, "x\ty"));
    EXPECT_FALSE(node_add_group(nullptr, "x"));
    EXPECT_FALSE(node_add_group(main, nullptr));
    for (int i = 0; i < 10; i++) EXPECT_TRUE(node_add_group(main, ("g" + std::to_string(i)).c_str()));
    // 2 groups plus the ten g-groups make 12; membership is case-sensitive.
    EXPECT_EQ(main->group_count, 12);
    EXPECT_TRUE(node_in_group(main, "a/b"));
    EXPECT_FALSE(node_in_group(main, "A/B"));
    EXPECT_TRUE(node_remove_group(main, "b"));
    EXPECT_FALSE(node_remove_group(main, "b"));
    // Removing "b" keeps the remaining groups in their order.
    EXPECT_STREQ(main->groups[0], "a/b");
    EXPECT_STREQ(main->groups[1], "g0");

    SceneNode* a = add(main, "Node", "A");
    SceneNode* a1 = add(a, "Node", "A1");
    SceneNode* b = add(main, "Node", "B");
    node_add_group(a1, "g0");
    node_add_group(b, "g0");
    int32_t count = -1;
    // Collects from main itself and then depth-first, in child order. The array belongs to the
    // caller and is released with mem_release.
    SceneNode** found = node_collect_group(main, "g0", &count);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(found[0], main);
    EXPECT_EQ(found[1], a1);
    EXPECT_EQ(found[2], b);
    mem_release(found);
    // No match gives a null array and sets the count to 0.
    EXPECT_EQ(node_collect_group(main, "none", &count), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(node_collect_group(nullptr, "g0", &count), nullptr);
    EXPECT_EQ(node_collect_group(main, nullptr, &count), nullptr);
}

TEST_F(SceneTreeTest, FindMatching) {
    SceneNode* main = root("Node2D", "Main");
    SceneNode* player = add(main, "Sprite2D", "Player");
    add(player, "Camera2D", "Cam");
    SceneNode* ui = add(main, "Control", "UI");
    SceneNode* box = add(ui, "Label", "DisplayBox");
    add(main, "RigidBody2D", "Rock");
    node_add_group(box, "hud");
    node_add_group(player, "hud");
    struct Case {
        const char* type;
        const char* name;
        const char* group;
        const char* expect;
    };
    // Name matching ignores case and matches inside names, so "PLAY" finds Player and DisplayBox.
    // Node2D also picks the Sprite2D, Camera2D and RigidBody2D nodes, and Control picks the Label.
    // An empty name filters nothing, the filters combine, an unknown type matches nothing, and
    // paths come in depth-first order.
    const Case cases[] = {
        {nullptr, "PLAY", nullptr, "[\"Main/Player\",\"Main/UI/DisplayBox\"]"},
        {"Node2D", nullptr, nullptr, "[\"Main\",\"Main/Player\",\"Main/Player/Cam\",\"Main/Rock\"]"},
        {"Control", "", nullptr, "[\"Main/UI\",\"Main/UI/DisplayBox\"]"},
        {nullptr, nullptr, "hud", "[\"Main/Player\",\"Main/UI/DisplayBox\"]"},
        {"Node2D", nullptr, "hud", "[\"Main/Player\"]"},
        {"Nope", nullptr, nullptr, "[]"},
        {nullptr, "zz", nullptr, "[]"},
        {nullptr, nullptr, nullptr, "[\"Main\",\"Main/Player\",\"Main/Player/Cam\",\"Main/UI\",\"Main/UI/DisplayBox\",\"Main/Rock\"]"},
    };
    for (const Case& c : cases) {
        JsonValue* list = json_new_list();
        // Matching paths are appended to the list given.
        node_find_matching(list, main, c.type, c.name, c.group);
        char* text = json_write(list);
        EXPECT_STREQ(text, c.expect);
        mem_release(text);
        json_free(list);
    }
}

TEST_F(SceneTreeTest, CopyIsDeepAndKeepsInstanceMarks) {
    SceneNode* main = root("Node", "Main");
    SceneNode* inst = add(main, "RigidBody2D", "Enemy");
    inst->scene = text_dup("enemy.qor");
    // One base value per property, each an owned copy of the current value.
    inst->base_values = (PropValue*)mem_zalloc(inst->type->prop_count * sizeof(PropValue));
    for (int32_t k = 0; k < inst->type->prop_count; k++) inst->base_values[k] = prop_value_copy(node_value(inst, k));
    node_add_group(inst, "enemies");
    node_add_group(inst, "bosses");
    // Of the two groups, only the first is counted as coming from the base scene.
    inst->base_group_count = 1;
    SceneNode* body = add(inst, "Sprite2D", "Body");
    // Body is marked inherited and Own is not, so the copy's inherited-prefix count is 1.
    body->inherited = 1;
    add(inst, "Node", "Own");
    int32_t k = node_class_prop_index(inst->type, "code");
    mem_release(node_value_mut(inst, k)->text);
    node_value_mut(inst, k)->text = text_dup("walker");

    SceneNode* copy = node_copy(inst);
    roots.push_back(copy);
    EXPECT_EQ(copy->parent, nullptr);
    EXPECT_STREQ(copy->scene, "enemy.qor");
    // The scene path is copied into its own text, as are the values.
    EXPECT_NE(copy->scene, inst->scene);
    EXPECT_EQ(copy->base_group_count, 1);
    EXPECT_EQ(copy->group_count, 2);
    ASSERT_NE(copy->base_values, nullptr);
    EXPECT_STREQ(node_value_mut(copy, k)->text, "walker");
    EXPECT_NE(node_value_mut(copy, k)->text, node_value_mut(inst, k)->text);
    ASSERT_EQ(copy->child_count, 2);
    EXPECT_EQ(copy->children[0]->inherited, 1);
    EXPECT_EQ(copy->children[1]->inherited, 0);
    EXPECT_EQ(copy->children[0]->parent, copy);
    EXPECT_EQ(node_inherited_prefix(copy), 1);
    // An inherited child's instance root is its instance, while a child of its own, or the
    // instance itself, gives null.
    EXPECT_EQ(node_instance_root(copy->children[0]), copy);
    EXPECT_EQ(node_instance_root(copy->children[1]), nullptr);
    EXPECT_EQ(node_instance_root(body), inst);
    EXPECT_EQ(node_instance_root(inst), nullptr);

    // Marking the copy also marks Own, which was not inherited before.
    node_mark_inherited(copy);
    EXPECT_EQ(copy->inherited, 1);
    EXPECT_EQ(copy->children[1]->inherited, 1);
    EXPECT_EQ(node_instance_root(copy->children[1]), copy);  // root of its tree
}

struct Calls {
    std::vector<std::string> log;
};

// The callbacks are plain function pointers, so they reach the log and the extra target through
// these globals.
Calls* g_calls = nullptr;
SceneNode* g_extra = nullptr;

void on_a(SceneNode* target, SceneNode* emitter, void* arg) {
    g_calls->log.push_back(std::string("a:") + target->name + "<" + emitter->name + ":" + (const char*)arg);
}
void on_b(SceneNode* target, SceneNode*, void*) { g_calls->log.push_back(std::string("b:") + target->name); }
// Disconnects on_a from the same target and connects another while running.
void on_meddle(SceneNode* target, SceneNode* emitter, void*) {
    g_calls->log.push_back("meddle");
    node_disconnect(emitter, "hit", target, on_a);
    node_connect(emitter, "hit", g_extra, on_b);
    node_emit(emitter, "other", (void*)"inner");  // nested emission: compacting waits
}

TEST_F(SceneTreeTest, SignalConnections) {
    Calls calls;
    g_calls = &calls;
    SceneNode* main = root("Node", "Main");
    SceneNode* x = add(main, "Node", "X");
    SceneNode* y = add(main, "Node", "Y");
    g_extra = add(main, "Node", "Z");

    // An empty signal, a null target and a null callback are refused. So is a second identical
    // connection with the same signal, target and function.
    EXPECT_FALSE(node_connect(main, "", x, on_a));
    EXPECT_FALSE(node_connect(main, "hit", nullptr, on_a));
    EXPECT_FALSE(node_connect(main, "hit", x, nullptr));
    EXPECT_TRUE(node_connect(main, "hit", x, on_meddle));
    EXPECT_TRUE(node_connect(main, "hit", x, on_a));
    EXPECT_FALSE(node_connect(main, "hit", x, on_a));
    EXPECT_TRUE(node_connect(main, "hit", y, on_a));
    EXPECT_TRUE(node_connect(main, "other", y, on_b));
    EXPECT_EQ(node_connection_count(main, "hit"), 3);
    // X is the target of two connections: on_meddle and on_a.
    EXPECT_EQ(node_connection_count(main, nullptr), 4);
    EXPECT_EQ(x->connected_from_count, 2);

    // "hit" runs X/on_meddle, X/on_a and Y/on_a in that order. on_meddle removes X/on_a, adds
    // Z/on_b and emits "other", which logs b:Y. Then Y/on_a runs, and the new Z/on_b isn't called
    // this time. The count, 2, leaves out the inner emission.
    EXPECT_EQ(node_emit(main, "hit", (void*)"arg"), 2);  // on_a to X was removed before its turn; Z's is new
    std::vector<std::string> expect = {"meddle", "b:Y", "a:Y<Main:arg"};
    EXPECT_EQ(calls.log, expect);
    // What remains is hit X/on_meddle, hit Y/on_a, other Y/on_b and hit Z/on_b.
    EXPECT_EQ(main->connection_count, 4);  // compacted after the outer emission
    EXPECT_EQ(x->connected_from_count, 1);
    calls.log.clear();

    // X/on_a was already removed during the emission.
    EXPECT_FALSE(node_disconnect(main, "hit", x, on_a));
    EXPECT_TRUE(node_disconnect(main, "hit", x, on_meddle));
    EXPECT_EQ(x->connected_from_count, 0);
    // "hit" now holds Y/on_a and then Z/on_b.
    EXPECT_EQ(node_emit(main, "hit", (void*)"2"), 2);
    expect = {"a:Y<Main:2", "b:Z"};
    EXPECT_EQ(calls.log, expect);

    // Freeing a target takes its connections away from the emitter.
    node_connect(y, "ping", main, on_b);
    // Freeing Y removes main's two connections that target Y, leaving only hit Z/on_b.
    node_detach(y);
    node_free(y);
    EXPECT_EQ(node_connection_count(main, "hit"), 1);
    EXPECT_EQ(node_connection_count(main, "other"), 0);
    // Disconnecting all also lowers the count on each target, so Z's count drops to 0.
    node_disconnect_all(main);
    EXPECT_EQ(node_connection_count(main, nullptr), 0);
    EXPECT_EQ(g_extra->connected_from_count, 0);
    // The global is reset so that it doesn't point at this test's local log.
    g_calls = nullptr;
}

}  // namespace
