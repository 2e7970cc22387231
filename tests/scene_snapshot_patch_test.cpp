// A snapshot brought up to date at one node's place: written there alone
// after an edit of that node's own fields, and read there alone for undo,
// always giving exactly the bytes of the whole scene's snapshot.
#include "tests/scene_file_fixture.h"

namespace {

std::string snapshot(const SceneNode* root) { return take(scene_write_snapshot(root)); }

// The bytes two texts share at the start, and then at the end.
void shared_ends(const std::string& a, const std::string& b, size_t* head, size_t* tail) {
    size_t n = std::min(a.size(), b.size());
    *head = 0;
    while (*head < n && a[*head] == b[*head]) (*head)++;
    *tail = 0;
    while (*tail < n - *head && a[a.size() - *tail - 1] == b[b.size() - *tail - 1]) (*tail)++;
}

std::string take_n(char* text, size_t n) {
    std::string s(text, n);
    mem_release(text);
    return s;
}

// Reads into `tree`, whose snapshot is `text`, the part of `other` that differs.
SceneNode* apply(SceneNode* tree, const std::string& text, const std::string& other) {
    size_t head, tail;
    shared_ends(text, other, &head, &tail);
    std::string middle = other.substr(head, other.size() - head - tail);
    return scene_snapshot_apply_own(tree, text.data(), text.size(), head, middle.data(), middle.size(), tail);
}

void nodes_of(SceneNode* node, std::vector<SceneNode*>* out) {
    out->push_back(node);
    for (int32_t i = 0; i < node->child_count; i++) nodes_of(node->children[i], out);
}

SceneNode* add(SceneNode* parent, const char* type, const char* name) {
    SceneNode* node = node_new(node_class_find(type), name);
    node_insert_child(parent, node, -1);
    return node;
}

class SnapshotPatchTest : public SceneFileTest {
protected:
    // The example scene (an instance with its own tree) and nodes three
    // levels below it, some with names that look like the text's structure.
    SceneNode* build() {
        dir = k_example;
        SceneNode* root = read_file("main.qor");
        if (!root) return nullptr;
        SceneNode* player = node_find_path(root, "Main/Player");
        SceneNode* a = add(player, "Node2D", "a}b");
        add(a, "Label2D", "  \"children\": [");
        SceneNode* c = add(a, "Sprite2D", "c\\");
        add(c, "Node", "d");
        add(root, "Camera2D", "{");
        return root;
    }
};

struct OwnChange {
    const char* what;
    void (*change)(SceneNode* node);
};

void set_last_value(SceneNode* node) {
    int32_t k = node->type->prop_count - 1;
    PropValue* v = node_value_mut(node, k);
    if (v->type == PROP_STRING) {
        mem_release(v->text);
        v->text = text_dup("x\n}\"");
    } else if (v->type == PROP_BOOL) {
        v->truth = !v->truth;
    } else if (v->type == PROP_INT) {
        v->whole += 3;
    } else {
        v->xyzw[0] += 1.5f;
    }
    node_touch_own(node);
}

void set_first_value_twice(SceneNode* node) {
    for (int i = 0; i < 2; i++) {
        PropValue* v = node_value_mut(node, 0);
        if (v->type == PROP_BOOL) v->truth = !v->truth;
        else if (v->type == PROP_STRING) { mem_release(v->text); v->text = text_dup("two"); }
        else if (v->type == PROP_INT) v->whole += 1;
        else v->xyzw[0] += 1;
        node_touch_own(node);
    }
}

void reset_values(SceneNode* node) {
    for (int32_t k = 0; k < node->type->prop_count; k++) {
        node_set_value_taking(node, k, prop_value_copy(&node->type->props[k]->initial));
    }
    node_touch_own(node);
}

void rename(SceneNode* node) {
    std::string name = std::string(node->name) + "}\n";
    name.pop_back();  // no control characters in names
    mem_release(node->name);
    node->name = text_dup(name.c_str());
    node_touch_own(node);
}

void add_group(SceneNode* node) { node_add_group(node, "g \"}\" ["); }

void drop_groups(SceneNode* node) {
    while (node->group_count > 0) node_remove_group(node, node->groups[0]);
    node_touch_own(node);
}

const OwnChange k_changes[] = {
    {"a value", set_last_value},
    {"a value twice", set_first_value_twice},
    {"every value back to its first", reset_values},
    {"the name", rename},
    {"a group added", add_group},
    {"every group dropped", drop_groups},
};

TEST_F(SnapshotPatchTest, OneNodesOwnChangeIsWrittenAndReadAtItsPlaceAlone) {
    SceneNode* probe = build();
    ASSERT_NE(probe, nullptr);
    std::vector<SceneNode*> probe_nodes;
    nodes_of(probe, &probe_nodes);
    size_t count = probe_nodes.size();
    node_free(probe);

    for (const OwnChange& c : k_changes) {
        for (size_t i = 0; i < count; i++) {
            SCOPED_TRACE(std::string(c.what) + ", node " + std::to_string(i));
            SceneNode* root = build();
            std::vector<SceneNode*> nodes;
            nodes_of(root, &nodes);
            SceneNode* node = nodes[i];
            std::string before = snapshot(root);
            uint64_t stamp = node_stamp(root);
            c.change(node);
            std::string after = snapshot(root);

            // Written: every node's place is found, instance or not.
            EXPECT_EQ(node_changed_alone(root, stamp), node);
            size_t at = 0, end = 0, length = 0;
            ASSERT_TRUE(scene_snapshot_find_own(before.data(), before.size(), node, &at, &end));
            char* written = scene_snapshot_write_own(node, &length);
            std::string part = take_n(written, length);
            EXPECT_TRUE(before.substr(0, at) + part + before.substr(end) == after) << "the patched text isn't the scene's";

            // Read: a tree as it was before takes the other text's part in
            // place, unless the node is an instance's or part of one.
            SceneNode* old = scene_read_snapshot(before.data(), before.size(), &refusal);
            ASSERT_NE(old, nullptr);
            SceneNode* applied = apply(old, before, after);
            bool plain = !node->scene && !node->inherited;
            if (before == after) {
                // Nothing to read; whatever it gives, the tree is the same.
            } else if (plain) {
                std::vector<SceneNode*> old_nodes;
                nodes_of(old, &old_nodes);
                EXPECT_EQ(applied, old_nodes[i]);
                EXPECT_TRUE(snapshot(old) == after) << "the tree read in place isn't the other text's";
            } else {
                EXPECT_EQ(applied, nullptr);
                EXPECT_TRUE(snapshot(old) == before) << "a refused read changed the tree";
            }
            node_free(old);
            node_free(root);
        }
    }
}

// What isn't one node's own part: the tree is left alone and the whole
// snapshot is written or read instead.
TEST_F(SnapshotPatchTest, AnythingMoreThanOneNodesOwnPartIsLeftToTheWholeScene) {
    struct Case {
        const char* what;
        void (*change)(SceneNode* root);
    };
    const Case cases[] = {
        {"a child added", [](SceneNode* root) { add(node_find_path(root, "Main/Player/a}b"), "Node", "new"); }},
        {"a child removed",
         [](SceneNode* root) {
             SceneNode* gone = node_find_path(root, "Main/Player/a}b/c\\");
             node_detach(gone);
             node_free(gone);
         }},
        {"two nodes' values",
         [](SceneNode* root) {
             set_last_value(node_find_path(root, "Main/Player"));
             set_last_value(node_find_path(root, "Main/{"));
         }},
        {"a value, then a child",
         [](SceneNode* root) {
             SceneNode* player = node_find_path(root, "Main/Player");
             set_last_value(player);
             add(player, "Node", "late");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SceneNode* root = build();
        ASSERT_NE(root, nullptr);
        std::string before = snapshot(root);
        uint64_t stamp = node_stamp(root);
        c.change(root);
        std::string after = snapshot(root);
        EXPECT_EQ(node_changed_alone(root, stamp), nullptr);

        SceneNode* old = scene_read_snapshot(before.data(), before.size(), &refusal);
        ASSERT_NE(old, nullptr);
        EXPECT_EQ(apply(old, before, after), nullptr);
        EXPECT_TRUE(snapshot(old) == before);
        node_free(old);
        node_free(root);
    }
    // A text that isn't the tree's: no place is found, nothing is made up.
    SceneNode* root = build();
    size_t at = 0, end = 0;
    const char junk[] = "{\"format\": \"qor.scene/1\", \"root\": {}}";
    EXPECT_FALSE(scene_snapshot_find_own(junk, sizeof junk - 1, node_find_path(root, "Main/Player/a}b/c\\/d"), &at, &end));
    node_free(root);
}

}  // namespace
