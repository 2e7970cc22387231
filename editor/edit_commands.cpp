// The commands that change the scene tree: select, add, remove, rename,
// reparent, duplicate, set and group. Undo is not their business: the request
// path snapshots around every command with `edits`.
#include <string.h>
#include "core/files.h"
#include "scene/scene_file.h"
#include "editor/editor_internal.h"

// The fix shared by add's and duplicate's "name_taken" refusals; without a name,
// node_free_child_name picks one that no sibling has.
static const char* const k_fix_free_name = "Pick another name, or leave name out to be given a free one.";

// {"path": path}, the result most edits give.
static JsonValue* path_result(const char* path) {
    JsonValue* result = json_new_object();
    json_set_string(result, "path", path);
    return result;
}

// Reads an "int" input that the request path has already checked.
static bool get_index(const JsonValue* args, const char* key, int64_t* out) {
    // False when "index" is absent or not a number, and `*out` then keeps the caller's value (-1
    // in add and reparent). The cast drops any fraction, so it relies on the request path having
    // checked for a whole number.
    const JsonValue* given = json_get(args, key);
    if (!given || given->kind != JSON_NUMBER) return false;
    *out = (int64_t)given->number;
    return true;
}

// An absent or empty path clears the selection and gives "selected": null. Any other path must
// lead to a node, and the selection is kept as that path. The tree itself never changes here.
JsonValue* editor_run_select(Session* session, const JsonValue* args, Refusal* refusal, void*) {
    const char* path = json_get_string(args, "path");
    if (!path || !path[0]) {
        session_set_selection(session, nullptr);
        session_note(session, "selected nothing");
        JsonValue* result = json_new_object();
        json_set(result, "selected", json_new_null());
        return result;
    }
    // Only whether the node exists is checked; inherited nodes can be selected too.
    if (!node_find_path(session->scene, path)) {
        refusal_set(refusal, "not_found", path, k_editor_fix_tree, "There's no node at %s.", path);
        return nullptr;
    }
    session_set_selection(session, path);
    session_note(session, "selected %s", path);
    JsonValue* result = json_new_object();
    json_set_string(result, "selected", path);
    return result;
}

// The name an instance gets from its scene text: the file's name without its
// extension, capitalised ("scenes/enemy.qor" gives "Enemy"). Absent when
// nothing usable is left.
static char* instance_name_from(const char* scene) {
    // Traced for "scenes/enemy.qor": base moves past the last '/' to "enemy.qor", the dot at
    // offset 5 gives n = 5, and "enemy" becomes "Enemy". '\\' counts as a separator as well as
    // '/'.
    const char* base = scene;
    for (const char* at = scene; *at; at++)
        if (*at == '/' || *at == '\\') base = at + 1;
    size_t n = strlen(base);
    const char* dot = strrchr(base, '.');
    // A leading dot is not an extension: ".qor" keeps all four characters rather than leaving
    // nothing.
    if (dot && dot != base) n = (size_t)(dot - base);
    // 127 is a byte count, so a long name is cut to at most 127 bytes.
    n = text_utf8_cut(base, n, 127);  // never part way through a character
    char* name = text_dup_n(base, n);
    // Only an ASCII lower-case first letter is raised. For an empty result (a scene such as
    // "scenes/") name[0] is the terminator and is left alone, and the caller's node_name_check
    // decides.
    if (name[0] >= 'a' && name[0] <= 'z') name[0] = (char)(name[0] - 'a' + 'A');
    return name;
}

// Every refusal comes before the tree is touched: input shape, type, parent (the root when
// "parent" is absent), inherited parent, name, index, then the node is built and checked for depth
// and properties. Only once all pass is it inserted, so a refused add leaves the scene as it was.
JsonValue* editor_run_add(Session* session, const JsonValue* args, Refusal* refusal, void*) {
    const char* type_name = json_get_string(args, "type");
    const char* scene = json_get_string(args, "scene");
    const char* name = json_get_string(args, "name");
    const char* parent_path = json_get_string(args, "parent");
    // 0 means the request did not give exactly one of add's alternatives, type or scene.
    if (op_alternative_given(&op_spec_add, args) == 0) {
        refusal_set(refusal, "bad_input", nullptr, nullptr,
                    "add takes type, for a new node, or scene, for an instance of a scene file: one or the other.");
        return nullptr;
    }
    const NodeClass* type = nullptr;
    // type stays absent when scene is given; the instance branch below never uses it.
    if (type_name && !(type = editor_find_class(type_name, refusal))) return nullptr;
    SceneNode* parent = parent_path ? node_find_path(session->scene, parent_path) : session->scene;
    if (!parent) {
        refusal_set(refusal, "not_found", parent_path, k_editor_fix_tree, "There's no node at %s to add to.", parent_path);
        return nullptr;
    }
    if (!editor_refuse_if_inherited(parent, "added to", refusal)) return nullptr;
    if (name) {
        if (!node_name_check(name, refusal)) return nullptr;
        if (node_child_named(parent, name)) {
            // The would-be child has no node yet, so its path is put together from the parent's
            // path, or the root's name when no parent was given.
            char* path = text_printf("%s/%s", parent_path ? parent_path : session->scene->name, name);
            refusal_set(refusal, "name_taken", path, k_fix_free_name, "%s already has a child called %s.", parent->name, name);
            mem_release(path);
            return nullptr;
        }
    }
    int64_t index = -1;
    bool has_index = get_index(args, "index", &index);
    if (has_index) {
        // Children that come from the parent's scene stay first, so an own child can't go among
        // them; high equals child_count so the end is allowed. Example: 2 inherited and 3 own
        // children give indices 2 to 5.
        int32_t low = node_inherited_prefix(parent), high = parent->child_count;
        if (index < low || index > high) {
            if (low > 0)
                refusal_set(refusal, "bad_input", nullptr, nullptr,
                            "add's index is from %d to %d here: %s's first %d children come from its scene, and its own go after them.",
                            low, high, parent->name, low);
            else
                refusal_set(refusal, "bad_input", nullptr, nullptr,
                            "add's index is from 0 to %d here, the number of children %s has.", high, parent->name);
            return nullptr;
        }
    }

    SceneNode* node = nullptr;
    // A given name was already checked free above and is used as it stands. A derived one is
    // checked without refusing (null refusal), replaced by "Instance" when unusable, then made
    // free among the parent's children.
    if (scene) {
        char* chosen;
        if (name) {
            chosen = text_dup(name);
        } else {
            char* derived = instance_name_from(scene);
            chosen = node_free_child_name(parent, node_name_check(derived, nullptr) ? derived : "Instance");
            mem_release(derived);
        }
        // The instance's scene name is resolved from the folder of the session's own scene file,
        // the same folder save later checks against.
        char* folder = path_folder_of(session->scene_file);
        node = scene_load_instance(scene, folder, chosen, session->scene, refusal);
        mem_release(folder);
        mem_release(chosen);
        // scene_load_instance has filled the refusal; `folder` and `chosen` are already released
        // on this path.
        if (!node) return nullptr;
    } else {
        // Without a name, the type's name is the base for a free child name.
        char* chosen = name ? text_dup(name) : node_free_child_name(parent, type->name);
        node = node_new(type, chosen);
        mem_release(chosen);
    }

    // The new node and whatever its scene brings in must stay readable.
    if (!editor_refuse_if_too_deep(parent, node, nullptr,
                            scene ? "Add it under a node higher up in the tree, or make its scene less deep."
                                  : "Add it under a node higher up in the tree.",
                            refusal)) {
        // The node isn't in the tree yet, so freeing it here is all the undoing a refusal needs.
        node_free(node);
        return nullptr;
    }

    // Values are parsed against the new node's own type, which for an instance is whatever
    // scene_load_instance built. No path is given, so these refusals name no node.
    EditorPropList values = {};
    if (!editor_parse_props(node->type, nullptr, json_get(args, "props"), &values, refusal)) {
        node_free(node);
        return nullptr;
    }
    // Values go onto the node before it joins the tree, so it is complete when inserted.
    for (int32_t i = 0; i < values.count; i++) node_set_value_taking(node, values.index[i], values.values[i]);
    values.count = 0;  // the node took the values
    editor_prop_list_free(&values);

    // -1 puts the node after the last child.
    node_insert_child(parent, node, has_index ? (int32_t)index : -1);
    // The path is taken after insertion because it depends on the node's parents.
    char* path = node_path(node);
    if (scene)
        session_note(session, "added %s, an instance of %s", path, scene);
    else
        session_note(session, "added %s (%s)", path, node->type->name);
    JsonValue* result = path_result(path);
    mem_release(path);
    return result;
}

// The root and inherited nodes are refused. Path and count are taken while the node is still in
// place, and the selection is cleared if it followed the node.
JsonValue* editor_run_remove(Session* session, const JsonValue* args, Refusal* refusal, void*) {
    SceneNode* node = editor_target(session, args, refusal);
    if (!node) return nullptr;
    if (!node->parent) {
        refusal_set(refusal, "cant_remove_root", node->name, "To start again, run new.",
                    "The root can't be removed: a scene always has one.");
        return nullptr;
    }
    if (!editor_refuse_if_inherited(node, "removed", refusal)) return nullptr;
    char* path = node_path(node);
    // The count includes the node itself: a node with three descendants gives 4, and the note says
    // "and the 3 under it".
    int32_t removed = node_count(node);
    editor_selection_follow(session, path, nullptr);
    node_detach(node);
    node_free(node);
    if (removed == 1)
        session_note(session, "removed %s", path);
    else
        session_note(session, "removed %s and the %d under it", path, removed - 1);
    JsonValue* result = json_new_object();
    json_set_string(result, "removed", path);
    json_set_number(result, "nodes", removed);
    mem_release(path);
    return result;
}

// The name is checked before the inherited refusal, then against siblings. Selection follows the
// node from its old path to the new one.
JsonValue* editor_run_rename(Session* session, const JsonValue* args, Refusal* refusal, void*) {
    SceneNode* node = editor_target(session, args, refusal);
    if (!node) return nullptr;
    const char* name = json_get_string(args, "name");
    if (!node_name_check(name, refusal)) return nullptr;
    if (!editor_refuse_if_inherited(node, "renamed", refusal)) return nullptr;
    char* old_path = node_path(node);
    // The root has no siblings, so any valid name is accepted for it.
    if (SceneNode* parent = node->parent) {
        for (int32_t i = 0; i < parent->child_count; i++) {
            const SceneNode* sibling = parent->children[i];
            // The node itself is skipped, so renaming to its current name isn't refused.
            if (sibling != node && text_same(sibling->name, name)) {
                refusal_set(refusal, "name_taken", old_path, "Pick another name.", "%s already has a child called %s.",
                            parent->name, name);
                mem_release(old_path);
                return nullptr;
            }
        }
    }
    char* fresh = text_dup(name);
    mem_release(node->name);
    node->name = fresh;
    node_touch_own(node);
    char* new_path = node_path(node);
    editor_selection_follow(session, old_path, new_path);
    session_note(session, "renamed %s to %s", old_path, name);
    JsonValue* result = path_result(new_path);
    mem_release(new_path);
    mem_release(old_path);
    return result;
}

// Checks run in order: target, inherited target, new parent, inherited new parent, root, loop,
// name clash, index, depth. Only after all pass is the node moved.
JsonValue* editor_run_reparent(Session* session, const JsonValue* args, Refusal* refusal, void*) {
    SceneNode* node = editor_target(session, args, refusal);
    if (!node) return nullptr;
    if (!editor_refuse_if_inherited(node, "moved", refusal)) return nullptr;
    const char* parent_path = json_get_string(args, "parent");
    SceneNode* new_parent = node_find_path(session->scene, parent_path);
    if (!new_parent) {
        refusal_set(refusal, "not_found", parent_path, k_editor_fix_tree, "There's no node at %s to move it under.",
                    parent_path);
        return nullptr;
    }
    if (!editor_refuse_if_inherited(new_parent, "added to", refusal)) return nullptr;
    char* old_path = node_path(node);
    if (!node->parent) {
        refusal_set(refusal, "cant_move_root", old_path, nullptr, "The root can't be moved under another node.");
        mem_release(old_path);
        return nullptr;
    }
    // Refused when the new parent is the node or one of its descendants, which would cut the
    // subtree off from the root.
    if (node_is_under(new_parent, node)) {
        refusal_set(refusal, "would_loop", old_path, nullptr,
                    "%s can't go under %s, which is itself or one of its own descendants.", old_path, parent_path);
        mem_release(old_path);
        return nullptr;
    }
    // Under its own parent the node's name only clashes with itself, so a move there only
    // reorders.
    if (new_parent != node->parent && node_child_named(new_parent, node->name)) {
        refusal_set(refusal, "name_taken", old_path, "Rename one of them first.", "%s already has a child called %s.",
                    new_parent->name, node->name);
        mem_release(old_path);
        return nullptr;
    }
    int64_t index = -1;
    bool has_index = get_index(args, "index", &index);
    if (has_index) {
        int32_t low = node_inherited_prefix(new_parent);
        // Staying under the same parent, the node is detached first, so there is one fewer sibling
        // to count: with 4 children including the node, the index runs 0 to 3.
        int32_t high = new_parent->child_count - (new_parent == node->parent ? 1 : 0);
        if (index < low || index > high) {
            refusal_set(refusal, "bad_input", nullptr, nullptr, "reparent's index is from %d to %d here: its place among its new siblings%s.",
                        low, high, low > 0 ? ", after the ones that come from the parent's scene" : "");
            mem_release(old_path);
            return nullptr;
        }
    }
    // Under the same parent the node's level doesn't change, so the depth check is skipped.
    if (new_parent != node->parent &&
        !editor_refuse_if_too_deep(new_parent, node, old_path, "Move it under a node higher up in the tree.", refusal)) {
        mem_release(old_path);
        return nullptr;
    }
    // Detaching first makes the index count the new siblings without the node.
    node_detach(node);
    node_insert_child(new_parent, node, has_index ? (int32_t)index : -1);
    char* new_path = node_path(node);
    // The index reported is where the node actually landed, also when no index was given and it
    // went last.
    int32_t place = node_index(node);
    editor_selection_follow(session, old_path, new_path);
    session_note(session, "moved %s to %s, place %d", old_path, new_path, place);
    JsonValue* result = path_result(new_path);
    json_set_number(result, "index", place);
    mem_release(new_path);
    mem_release(old_path);
    return result;
}

// The root and inherited nodes are refused; the copy goes directly after the original, and the
// selection is left where it was.
JsonValue* editor_run_duplicate(Session* session, const JsonValue* args, Refusal* refusal, void*) {
    SceneNode* node = editor_target(session, args, refusal);
    if (!node) return nullptr;
    if (!node->parent) {  // the root's path is its name
        refusal_set(refusal, "cant_duplicate_root", node->name, nullptr, "The root can't be duplicated: a scene has one root.");
        return nullptr;
    }
    if (!editor_refuse_if_inherited(node, "duplicated", refusal)) return nullptr;
    SceneNode* parent = node->parent;
    const char* name = json_get_string(args, "name");
    if (name && !node_name_check(name, refusal)) return nullptr;
    char* old_path = node_path(node);
    if (name && node_child_named(parent, name)) {
        refusal_set(refusal, "name_taken", old_path, k_fix_free_name, "%s already has a child called %s.", parent->name, name);
        mem_release(old_path);
        return nullptr;
    }
    // The copy counts against the scene's limit as an instance's nodes do:
    // a scene past it would save, but never open again.
    if ((int64_t)node_count(session->scene) + node_count(node) > SCENE_MAX_NODES) {
        // The sum is done in 64 bits; e.g. a scene of SCENE_MAX_NODES - 2 nodes can't take a copy
        // of a 3-node subtree.
        refusal_set(refusal, "scene_full", old_path, "Duplicate a smaller part, or split the scene into scenes that are opened one at a time.",
                    "Duplicating %s would bring the scene to more than %d nodes, and a scene can hold at most %d.",
                    old_path, (int)SCENE_MAX_NODES, (int)SCENE_MAX_NODES);
        mem_release(old_path);
        return nullptr;
    }
    // Without a name, the copy gets a free child name built from the original's.
    char* chosen = name ? text_dup(name) : node_free_child_name(parent, node->name);
    SceneNode* copy = node_copy(node);
    // The copy's own name is released and replaced by the chosen one, which the copy now owns.
    mem_release(copy->name);
    copy->name = chosen;
    node_insert_child(parent, copy, node_index(node) + 1);
    session_note(session, "duplicated %s as %s", old_path, copy->name);
    char* copy_path = node_path(copy);
    JsonValue* result = path_result(copy_path);
    mem_release(copy_path);
    mem_release(old_path);
    return result;
}

// Both forms go through one path: a single prop and value are wrapped in a temporary object,
// released on every return, so parsing and the summary see the same shape.
JsonValue* editor_run_set(Session* session, const JsonValue* args, Refusal* refusal, void*) {
    SceneNode* node = editor_target(session, args, refusal);
    if (!node) return nullptr;
    if (!editor_refuse_if_inherited(node, "changed", refusal)) return nullptr;
    const char* prop = json_get_string(args, "prop");
    const JsonValue* value = json_get(args, "value");
    const JsonValue* props = json_get(args, "props");
    // The record's alternatives: 1 is prop with value, 2 is props.
    int32_t given = op_alternative_given(&op_spec_set, args);
    // The record's alternatives: 1 is prop with value, 2 is props.
    bool one = given == 1;
    if (given == 0) {
        refusal_set(refusal, "bad_input", nullptr, nullptr,
                    "set takes either prop and value, for one property, or props, an object of several.");
        return nullptr;
    }
    JsonValue* single = nullptr;
    if (one) {
        single = json_new_object();
        // The value is copied because `single` is freed at the end while args stays the caller's.
        json_set(single, prop, json_copy(value));
        props = single;
    }
    char* path = node_path(node);
    EditorPropList values = {};
    // The node's path is passed so property refusals can name the node.
    if (!editor_parse_props(node->type, path, props, &values, refusal)) {
        json_free(single);
        mem_release(path);
        return nullptr;
    }
    JsonValue* changed = json_new_list();
    StrBuf summary = {};
    // values[i] is paired with props' i-th key and item, so this relies on editor_parse_props
    // giving one value per key in the object's order. Every value is set, equal or not; only
    // differing ones count as changed.
    for (int32_t i = 0; i < values.count; i++) {
        int32_t at = values.index[i];
        if (!prop_value_equal(&values.values[i], node_value(node, at))) {
            // "changed" lists the type's own property names, while the summary uses the keys as
            // given.
            json_push(changed, json_new_string(node->type->props[at]->name));
            char* given = json_write(props->items[i]);
            strbuf_printf(&summary, "%s%s = %s", summary.length ? ", " : "", props->keys[i], given);
            mem_release(given);
        }
        node_set_value_taking(node, at, values.values[i]);
    }
    values.count = 0;  // the node took the values
    if (summary.length) node_touch_own(node);  // equal values leave the snapshot as it was
    editor_prop_list_free(&values);
    if (summary.length)
        session_note(session, "set %s %s", path, summary.data);
    else
        session_note(session, "set %s: nothing changed", path);
    strbuf_release(&summary);
    json_free(single);
    JsonValue* result = json_new_object();
    json_set_string(result, "path", path);
    json_set(result, "changed", changed);
    mem_release(path);
    return result;
}

JsonValue* editor_run_group(Session* session, const JsonValue* args, Refusal* refusal, void*) {
    SceneNode* node = editor_target(session, args, refusal);
    if (!node) return nullptr;
    const char* name = json_get_string(args, "name");
    // The group name is checked before the inherited refusal.
    if (!group_name_check(name, refusal)) return nullptr;
    if (!editor_refuse_if_inherited(node, "put in a group or taken out of one", refusal)) return nullptr;
    bool removing = json_get_bool(args, "remove");
    bool changed;
    if (removing) {
        // The first base_group_count groups come from the node's scene and can't be taken out
        // here; the bound on group_count too keeps the loop inside the list.
        for (int32_t i = 0; i < node->base_group_count && i < node->group_count; i++) {
            if (text_same(node->groups[i], name)) {
                refusal_set(refusal, "inherited", nullptr, "Open that scene and take its root out of the group there.",
                            "%s is in the group %s because its scene, %s, puts it there.", node->name, name,
                            node->scene ? node->scene : "?");
                return nullptr;
            }
        }
        // Taking out a group the node isn't in, or adding one it has, is no refusal: changed comes
        // back false and the note says so.
        changed = node_remove_group(node, name);
    } else {
        changed = node_add_group(node, name);
    }
    char* path = node_path(node);
    if (changed)
        session_note(session, "%s %s the group %s", path, removing ? "left" : "joined", name);
    else
        session_note(session, "%s was %s the group %s", path, removing ? "not in" : "already in", name);
    JsonValue* result = path_result(path);
    json_set_bool(result, "changed", changed);
    // The result carries the node's whole group list after the change, in order.
    json_set(result, "groups", editor_groups_json(node));
    mem_release(path);
    return result;
}
