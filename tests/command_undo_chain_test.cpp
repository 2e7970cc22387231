// Undo records are kept packed against their neighbours; these tests hold
// every step of long mixed histories against plain texts kept on the side,
// and the packing itself against a table of differences.
#include "command/command_internal.h"  // undo_pack, undo_unpack
#include "tests/command_fake.h"

#include <deque>
#include <string>

namespace {

// ---------------------------------------------------------------------------
// Packing one text against another

struct PackCase {
    const char* what;
    std::string text, base;
};

std::string repeated(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; i++) out += piece + std::to_string(i) + "\n";
    return out;
}

TEST(UndoPack, EveryDifferenceUnpacksToTheSameBytes) {
    const std::string body = repeated("{\"name\": \"Node\", \"position\": [1, 2]} ", 400);
    std::string far_apart = body;
    far_apart[10] = '#';
    far_apart[far_apart.size() - 10] = '#';
    const PackCase cases[] = {
        {"both empty", "", ""},
        {"from nothing", body, ""},
        {"to nothing", "", body},
        {"the same", body, body},
        {"one byte changed in the middle", body.substr(0, 5000) + "X" + body.substr(5001), body},
        {"bytes inserted", body.substr(0, 3000) + "inserted" + body.substr(3000), body},
        {"bytes removed", body.substr(0, 3000) + body.substr(3100), body},
        {"changes far apart (a compressed middle)", far_apart, body},
        {"a prefix of the base", body.substr(0, 100), body},
        {"the base is its prefix", body + "tail", body},
        {"nothing in common", repeated("other text ", 300), body},
        {"repeats that overlap at the seam", "aaaaaaaaaaaaaaaaaaab", "aaaaaaaaab"},
        {"bytes of all values", std::string("\0\x01\xff\x80 z", 6) + body, body},
    };
    for (const PackCase& c : cases) {
        SCOPED_TRACE(c.what);
        int64_t live = mem_live_blocks();
        unsigned char* packed = undo_pack(c.text.data(), c.text.size(), c.base.data(), c.base.size());
        size_t length = 0;
        char* back = undo_unpack(packed, c.base.data(), c.base.size(), &length);
        ASSERT_TRUE(back);
        EXPECT_EQ(std::string(back, length), c.text);
        EXPECT_EQ(back[length], 0);
        // A block must not be read against some other base of another length.
        std::string other = c.base + "!";
        EXPECT_EQ(undo_unpack(packed, other.data(), other.size(), &length), nullptr);
        mem_release(back);
        mem_release(packed);
        EXPECT_EQ(mem_live_blocks(), live);
    }
}

TEST(UndoPack, ASmallChangeKeepsLittle) {
    const std::string body = repeated("{\"name\": \"Node\", \"position\": [1, 2]} ", 2000);
    std::string one = body;
    one[body.size() / 2] = '9';
    std::string two = body;  // two places far apart: the middle is compressed
    two[100] = '9';
    two[body.size() - 100] = '9';
    for (const std::string* text : {&one, &two}) {
        unsigned char* packed = undo_pack(text->data(), text->size(), body.data(), body.size());
        EXPECT_LT(undo_packed_size(packed), 400u) << "of " << body.size();
        mem_release(packed);
    }
    EXPECT_EQ(undo_packed_size(nullptr), 0u);
}

// ---------------------------------------------------------------------------
// Long histories through the request path

// What one undo record stands for, kept in plain text.
struct State {
    std::string scene, selection, file, saved;
    bool replaces = false;
};

class UndoChainTest : public CommandTest {
protected:
    std::deque<State> undo_ref, redo_ref;
    uint32_t seed = 12345;
    int names = 0;
    int restored = 0, replaced = 0, shared = 0;

    uint32_t next(uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    }
    State present(bool replaces) {
        State st{scene_text(), selection(), "", "", replaces};
        if (replaces) {
            st.file = s->scene_file ? s->scene_file : "(none)";
            st.saved = s->saved_text ? s->saved_text : "";
        }
        return st;
    }
    static void push(std::deque<State>* stack, State st) {
        if (stack->size() == UNDO_MAX) stack->pop_front();
        stack->push_back(std::move(st));
    }
    // A path that is there or was there once (so some edits are refused).
    std::string some_path() {
        if (names == 0 || next(5) == 0) return "Main";
        std::string path = "Main/N" + std::to_string(next((uint32_t)names));
        return has(path.c_str()) ? path : (next(2) ? path : std::string("Main"));
    }
    std::string touch_op(const std::string& parent) {
        return R"({"op":"touch","args":{"name":"N)" + std::to_string(names++) + R"(","parent":")" + parent +
               R"("}})";
    }
    std::string touch_op() { return touch_op(some_path()); }
    std::string rm_op() { return R"({"op":"rm","args":{"path":")" + some_path() + R"("}})"; }
    std::string select_op() { return R"({"op":"select","args":{"path":")" + some_path() + R"("}})"; }
    // One node's own fields, as set, rename and groups change them.
    std::string poke_op() {
        std::string fail = next(8) == 0 ? R"(,"fail":true)" : "";
        return R"({"op":"poke","args":{"path":")" + some_path() + R"(","kind":)" + std::to_string(next(5)) +
               R"(,"n":)" + std::to_string(next(40)) + fail + "}}";
    }

    // Runs an edit (or any command that isn't undo or redo) and keeps the
    // reference stacks as the session should.
    void edit(const std::string& line, bool replaces = false) {
        State before = present(true);
        std::string out = run(line);
        State after = present(true);
        bool ok = out.rfind("{\"ok\":true", 0) == 0;
        if (!ok) {
            ASSERT_TRUE(after.scene == before.scene) << line << " was refused yet changed the scene";
            ASSERT_EQ(after.selection, before.selection) << line;
            return;
        }
        bool edits = line.rfind("{\"op\":\"select\"", 0) != 0;
        if (edits && (replaces || after.scene != before.scene)) {
            if (!replaces) before.file = before.saved = "";
            before.replaces = replaces;
            push(&undo_ref, before);
            redo_ref.clear();
        }
    }
    // One undo or redo, checked against the reference.
    void step(bool back) {
        std::deque<State>* from = back ? &undo_ref : &redo_ref;
        std::deque<State>* to = back ? &redo_ref : &undo_ref;
        State now = present(true);
        std::string out = run(back ? R"({"op":"undo"})" : R"({"op":"redo"})");
        if (from->empty()) {
            ASSERT_EQ(out.find("{\"ok\":false"), 0u) << out;
            return;
        }
        ASSERT_EQ(out.find("{\"ok\":true"), 0u) << out;
        State expected = from->back();
        from->pop_back();
        if (!expected.replaces) now.file = now.saved = "";
        now.replaces = expected.replaces;
        push(to, now);
        restored++;
        replaced += expected.replaces;
        // Not ASSERT_EQ: a whole scene in the message says less than this.
        ASSERT_TRUE(scene_text() == expected.scene) << (back ? "undo" : "redo") << " gave another scene";
        ASSERT_EQ(selection(), expected.selection);
        if (expected.replaces) {
            EXPECT_EQ(s->scene_file ? s->scene_file : "(none)", expected.file);
            EXPECT_EQ(s->saved_text, expected.saved);
        }
    }
    void check_counts() {
        ASSERT_EQ(s->undo.count, undo_ref.size());
        ASSERT_EQ(s->redo.count, redo_ref.size());
    }
};

TEST_F(UndoChainTest, MixedHistoriesRestoreTheSameBytesAtEveryStep) {
    // A scene big enough that packing matters, built in one batch.
    std::string ops;
    for (int i = 0; i < 120; i++) ops += (i ? "," : "") + touch_op(i < 12 ? "Main" : "Main/N" + std::to_string(i % 12));
    edit(R"({"op":"batch","args":{"ops":[)" + ops + "]}}");
    ASSERT_EQ(s->undo.count, 1u);
    // One more node keeps a few bytes, not the scene.
    edit(touch_op());
    ASSERT_EQ(s->undo.count, 2u);
    EXPECT_LT(undo_packed_size(s->undo.records[1].packed) * 20, scene_text().size());

    for (int i = 0; i < 700; i++) {
        SCOPED_TRACE(i);
        uint32_t pick = next(100);
        if (pick < 16) {
            edit(touch_op());
        } else if (pick < 24) {
            edit(rm_op());
        } else if (pick < 34) {
            edit(poke_op());
        } else if (pick < 42) {
            std::string batch;
            bool saving = false;
            int n = 1 + (int)next(4);
            for (int k = 0; k < n; k++) {
                uint32_t kind = next(5);
                // A save inside makes the step keep the saved text, as a
                // scene's replacement does.
                saving = saving || kind == 4;
                batch += (k ? "," : "") +
                         (kind == 0   ? touch_op()
                          : kind == 1 ? rm_op()
                          : kind == 2 ? poke_op()
                          : kind == 3 ? select_op()
                                      : std::string(R"({"op":"store"})"));
            }
            edit(R"({"op":"batch","args":{"ops":[)" + batch + "]}}", saving);
        } else if (pick < 45) {
            std::string name = "Level" + std::to_string(i);
            edit(R"({"op":"fresh","args":{"name":")" + name + R"(","file":")" + name + R"(.qor"}})", true);
            names = 0;
        } else if (pick < 47) {
            edit(select_op());
        } else if (pick < 50) {
            // Saved: the undo base and the saved text may then be one block,
            // which the next change must not change under the saved text.
            edit(R"({"op":"store"})");
            ASSERT_EQ(s->saved_text, scene_text());
            shared += s->undo_base_shared && s->undo_base == s->saved_text;
        } else if (pick < 53) {
            edit(next(2) ? R"({"op":"botch"})" : R"({"op":"silent"})");
        } else if (pick < 56) {
            // Changed outside any command: the stacks hold what they held.
            if (next(2)) {
                std::string name = "Outside" + std::to_string(i);
                node_insert_child(s->scene, node_new(node_class_find("Node"), name.c_str()), -1);
            } else {
                SceneNode* node = node_find_path(s->scene, some_path().c_str());
                static const int64_t kinds[] = {0, 1, 3, 4};  // not renamed: see poke
                if (node) fake::poke_node(node, kinds[next(4)], next(40));
            }
        } else if (pick < 78) {
            step(true);
        } else {
            step(false);
        }
        check_counts();
        if (HasFatalFailure()) return;
    }
    // Unwind the whole history and wind it up again, each step checked.
    while (!undo_ref.empty()) {
        step(true);
        if (HasFatalFailure()) return;
    }
    while (!redo_ref.empty()) {
        step(false);
        if (HasFatalFailure()) return;
    }
    check_counts();
    // The history did what it is for: many steps restored, scenes swapped.
    EXPECT_GT(restored, 200);
    EXPECT_GT(replaced, 10);
    EXPECT_GT(shared, 5);
}

}  // namespace
