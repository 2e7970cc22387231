// A small command table of the test's own, over the real scene tree, so the
// command core can be driven through its request path without the editor.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "command/command.h"
#include "scene/scene_file.h"

namespace fake {

// touch: adds a Node2D `name` under `parent` (or the root).
inline JsonValue* touch_run(Session* s, const JsonValue* args, Refusal* r, void*) {
    const char* name = json_get_string(args, "name");
    const char* parent_path = json_get_string(args, "parent");
    SceneNode* parent = parent_path ? node_find_path(s->scene, parent_path) : s->scene;
    if (!parent) {
        refusal_set(r, "not_found", parent_path, nullptr, "There's no node at %s.", parent_path);
        return nullptr;
    }
    if (node_child_named(parent, name)) {
        char* path = node_path(parent);
        refusal_set(r, "name_taken", path, "Pick another name.", "%s already has a child called %s.",
                    parent->name, name);
        mem_release(path);
        return nullptr;
    }
    SceneNode* node = node_new(node_class_find("Node2D"), name);
    node_insert_child(parent, node, -1);
    char* path = node_path(node);
    session_note(s, "added %s", path);
    JsonValue* result = json_new_object();
    json_set_string(result, "path", path);
    mem_release(path);
    return result;
}

// rm: removes the node at `path`, clearing the selection when it goes too.
inline JsonValue* rm_run(Session* s, const JsonValue* args, Refusal* r, void*) {
    const char* path = json_get_string(args, "path");
    SceneNode* node = node_find_path(s->scene, path);
    if (!node || !node->parent) {
        refusal_set(r, "not_found", path, nullptr, "There's no node at %s to remove.", path);
        return nullptr;
    }
    SceneNode* selected = s->selection ? node_find_path(s->scene, s->selection) : nullptr;
    if (selected && node_is_under(selected, node)) session_set_selection(s, nullptr);
    node_detach(node);
    node_free(node);
    session_note(s, "removed %s", path);
    return json_new_object();
}

// select: `path`, or "" for nothing.
inline JsonValue* select_run(Session* s, const JsonValue* args, Refusal* r, void*) {
    const char* path = json_get_string(args, "path");
    if (path[0] && !node_find_path(s->scene, path)) {
        refusal_set(r, "not_found", path, nullptr, "There's no node at %s.", path);
        return nullptr;
    }
    session_set_selection(s, path[0] ? path : nullptr);
    session_note(s, "selected %s", path[0] ? path : "nothing");
    return json_new_object();
}

// botch: half-does an edit (a node, the selection, the file), then refuses.
inline JsonValue* botch_run(Session* s, const JsonValue* args, Refusal* r, void*) {
    const JsonValue* touch_scene = json_get(args, "touch_scene");
    if (!touch_scene || touch_scene->flag) {
        node_insert_child(s->scene, node_new(node_class_find("Node"), "Junk"), -1);
    }
    session_set_selection(s, "Main/Junk");
    mem_release(s->scene_file);
    s->scene_file = text_dup("junk.qor");
    session_set_saved_text(s, text_dup("junk"));
    session_note(s, "half done");
    refusal_set(r, "boom", "Main/Junk", "Don't.", "It went wrong halfway.");
    return nullptr;
}

// fresh: a new root (`name`, else Main) with `file`; refuses after the swap for "Bad".
inline JsonValue* fresh_run(Session* s, const JsonValue* args, Refusal* r, void*) {
    const char* name = json_get_string(args, "name");
    session_replace_scene(s, node_new(node_class_find("Node2D"), name ? name : "Main"),
                          json_get_string(args, "file"));
    if (name && strcmp(name, "Bad") == 0) {
        refusal_set(r, "bad_name", nullptr, nullptr, "Not that name.");
        return nullptr;
    }
    session_note(s, "started %s", s->scene->name);
    return json_new_object();
}

// store: marks the scene saved, to `file` when given.
inline JsonValue* store_run(Session* s, const JsonValue* args, Refusal*, void*) {
    const char* file = json_get_string(args, "file");
    if (file) {
        mem_release(s->scene_file);
        s->scene_file = text_dup(file);
    }
    session_set_saved_form(s, scene_write_file_form(s->scene));
    return json_new_object();
}

// Changes one node's own fields the way set, rename and groups do: `kind` 0
// sets a value from `n`, 1 puts a value back to its initial one, 2 renames,
// 3 adds a group, 4 drops the first group. With `fail` it refuses after.
inline void poke_node(SceneNode* node, int64_t kind, int64_t n) {
    const NodeClass* type = node->type;
    int32_t k = (int32_t)(n % type->prop_count);
    PropValue* value = node_value_mut(node, k);
    std::string text = "s}\"" + std::to_string(n) + "\n{";
    if (kind == 0) {
        PropValue v = prop_value_copy(&type->props[k]->initial);
        switch (v.type) {
        case PROP_BOOL: v.truth = (uint8_t)(n & 1); break;
        case PROP_INT: v.whole = n; break;
        case PROP_STRING: mem_release(v.text); v.text = text_dup(text.c_str()); break;
        default: for (float& f : v.xyzw) f = (float)(n % 7) * 0.25f; break;
        }
        prop_value_free(value);
        *value = v;
    } else if (kind == 1) {
        prop_value_free(value);
        *value = prop_value_copy(&type->props[k]->initial);
    } else if (kind == 2) {
        std::string name = "P" + std::to_string(n);
        if (node->parent && node_child_named(node->parent, name.c_str())) return;
        mem_release(node->name);
        node->name = text_dup(name.c_str());
    } else if (kind == 3) {
        node_add_group(node, ("g}\"" + std::to_string(n % 5)).c_str());
        return;
    } else if (node->group_count > 0) {
        node_remove_group(node, node->groups[0]);
        return;
    }
    node_touch_own(node);
}

// What poke and wrap end with: refused when asked to `fail`, after their work.
inline JsonValue* fake_done_or_refused(const JsonValue* args, Refusal* r, const char* path, const char* said) {
    if (json_get_bool(args, "fail")) {
        refusal_set(r, "bad_input", path, nullptr, "%s", said);
        return nullptr;
    }
    return json_new_object();
}

inline JsonValue* poke_run(Session* s, const JsonValue* args, Refusal* r, void*) {
    const char* path = json_get_string(args, "path");
    SceneNode* node = node_find_path(s->scene, path);
    if (!node) {
        refusal_set(r, "not_found", path, nullptr, "There's no node at %s.", path);
        return nullptr;
    }
    char* old_path = node_path(node);
    poke_node(node, (int64_t)json_get(args, "kind")->number, (int64_t)json_get(args, "n")->number);
    // A renamed node keeps its selection, as rename keeps it.
    char* new_path = node_path(node);
    size_t n = strlen(old_path);
    if (s->selection && strncmp(s->selection, old_path, n) == 0 && (!s->selection[n] || s->selection[n] == '/')) {
        std::string moved = std::string(new_path) + (s->selection + n);
        session_set_selection(s, moved.c_str());
    }
    mem_release(old_path);
    mem_release(new_path);
    return fake_done_or_refused(args, r, path, "Poked, then refused.");
}

// wrap: an edit that runs `inner` (else fresh, named Inner) as a request of
// its own inside it, then refuses with `fail`.
inline JsonValue* wrap_run(Session* s, const JsonValue* args, Refusal* r, void*) {
    const char* op = json_get_string(args, "inner");
    JsonValue* inner = json_new_object();
    if (!op) {
        op = "fresh";
        json_set_string(inner, "name", "Inner");
        json_set_string(inner, "file", "inner.qor");
    }
    JsonValue* response = session_dispatch(s, "inner", op, inner);
    json_free(inner);
    json_free(response);
    return fake_done_or_refused(args, r, nullptr, "Wrapped, then refused.");
}

inline JsonValue* silent_run(Session*, const JsonValue*, Refusal*, void*) { return json_new_object(); }
inline JsonValue* mute_run(Session*, const JsonValue*, Refusal*, void*) { return nullptr; }
inline JsonValue* echo_run(Session*, const JsonValue* args, Refusal*, void*) { return json_copy(args); }

inline JsonValue* peek_run(Session* s, const JsonValue*, Refusal*, void*) {
    JsonValue* result = json_new_object();
    json_set_number(result, "nodes", node_count(s->scene));
    return result;
}

// nest: dispatches a batch from inside a running command.
inline JsonValue* nest_run(Session* s, const JsonValue*, Refusal*, void*) {
    JsonValue* args = json_new_object();
    json_set(args, "ops", json_new_list());
    JsonValue* response = session_dispatch(s, "inner", "batch", args);
    json_free(args);
    return response;
}

inline constexpr OpSpec touch = op_edits("touch", "Adds a node.", touch_run,
    {arg_required("name", ARG_STRING, "The new node's name."), arg_optional("parent", ARG_STRING, "Where.")});
inline constexpr OpSpec rm = op_edits("rm", "Removes a node.", rm_run,
    {arg_required("path", ARG_STRING, "The node.")});
inline constexpr OpSpec select_op = op_acts("select", "Picks a node.", select_run,
    {arg_required("path", ARG_STRING, "The node, or empty.")});
inline constexpr OpSpec botch = op_edits("botch", "Fails halfway.", botch_run,
    {arg_optional("touch_scene", ARG_BOOL, "False to leave the tree alone.")});
inline constexpr OpSpec fresh = op_replaces("fresh", "A new scene.", fresh_run,
    {arg_optional("name", ARG_STRING, "Root name."), arg_optional("file", ARG_STRING, "Its file.")});
inline constexpr OpSpec store = op_acts("store", "Marks it saved.", store_run,
    {arg_optional("file", ARG_STRING, "Its file.")});
inline constexpr OpSpec poke = op_edits("poke", "Changes one node's own fields.", poke_run,
    {arg_required("path", ARG_STRING, "The node."), arg_required("kind", ARG_INT, "What to change."),
     arg_required("n", ARG_INT, "Which way."), arg_optional("fail", ARG_BOOL, "Refuse after.")});
inline constexpr OpSpec wrap = op_edits("wrap", "Replaces the scene from inside.", wrap_run,
    {arg_optional("inner", ARG_STRING, "What to run inside."), arg_optional("fail", ARG_BOOL, "Refuse after.")});
inline constexpr OpSpec silent = op_edits("silent", "Edits nothing.", silent_run);
inline constexpr OpSpec mute = op_edits("mute", "Fails without a word.", mute_run);
inline constexpr OpSpec peek = op_reads("peek", "Counts nodes.", peek_run);
inline constexpr OpSpec nest = op_reads("nest", "Batches from inside.", nest_run);
inline constexpr OpSpec typed = op_acts("typed", "Takes one of each kind.", echo_run,
    {arg_optional("s", ARG_STRING, "S."), arg_optional("n", ARG_NUMBER, "N."), arg_optional("i", ARG_INT, "I."),
     arg_optional("b", ARG_BOOL, "B."), arg_optional("v", ARG_VEC2, "V."), arg_optional("o", ARG_OBJECT, "O."),
     arg_optional("l", ARG_LIST, "L."), arg_optional("a", ARG_ANY, "A.")});
inline constexpr OpSpec needy = op_edits("needy", "Needs two things.", echo_run,
    {arg_required("first", ARG_ANY, "The first thing."), arg_required("second", ARG_NUMBER, "The second thing.")});
inline constexpr OpSpec weird = op_acts("weird", "Has an input of no known kind.", echo_run,
    {arg_optional("w", (ArgKind)99, "W.")});

// The generic six, then the fakes, in this order.
inline const OpSpec* const table[] = {
    &op_spec_ops, &op_spec_changes, &op_spec_batch, &op_spec_undo, &op_spec_redo, &op_spec_quit,
    &touch, &rm, &select_op, &botch, &fresh, &store, &silent, &mute, &peek, &nest, &typed, &needy, &weird, &poke, &wrap,
};

inline Session* new_session() {
    Session* s = session_create("headless", node_new(node_class_find("Node2D"), "Main"));
    for (const OpSpec* opspec : table) session_register(s, opspec);
    return s;
}

}  // namespace fake

// A fresh session of the fake table per test, checked for leaks at the end.
class CommandTest : public ::testing::Test {
protected:
    Session* s = nullptr;
    int64_t live_at_start = 0;

    void SetUp() override {
        node_class_find("Node");  // the catalogue's one-time set-up is not a leak
        live_at_start = mem_live_blocks();
        s = fake::new_session();
    }
    void TearDown() override {
        session_free(s);
        EXPECT_EQ(mem_live_blocks(), live_at_start) << "blocks leaked";
    }

    // One request line through the whole path, default actor "script".
    std::string run(const std::string& line, const char* actor = "script") {
        char* out = session_run_line(s, actor, line.data(), line.size());
        std::string text = out;
        mem_release(out);
        return text;
    }
    std::string scene_text() {
        char* text = scene_write_snapshot(s->scene);
        std::string copy = text;
        mem_release(text);
        return copy;
    }
    std::string selection() { return s->selection ? s->selection : "(none)"; }
    bool has(const char* path) { return node_find_path(s->scene, path) != nullptr; }
};

// Response text with "seq" and what follows cut off, to compare only the
// answer itself: {"ok":true,"result":{}  from  {"ok":true,"result":{},"seq":3}
inline std::string answer(const std::string& response) {
    size_t at = response.rfind(",\"seq\":");
    return at == std::string::npos ? response : response.substr(0, at);
}
