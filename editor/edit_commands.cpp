// The commands that change the scene tree: select, add, remove, rename,
// reparent, duplicate, set and group. Undo is not their business: the request
// path snapshots around every command with `edits`.
#include <string.h>
#include "editor/editor.h"

static const char* const FIX_FREE_NAME = "Pick another name, or leave name out to be given a free one.";

static JsonValue* path_result(const SceneNode* node) {
    JsonValue* result = json_new_object();
    char* path = node_path(node);
    json_set_string(result, "path", path);
    mem_release(path);
    return result;
}

// Reads an "int" input that the request path has already checked.
static bool get_index(const JsonValue* args, const char* key, int64_t* out) {
    const JsonValue* v = json_get(args, key);
    if (!v || v->kind != JSON_NUMBER) return false;
    *out = (int64_t)v->number;
    return true;
}

JsonValue* editor_run_select(Session* s, const JsonValue* args, Refusal* r, void*) {
    const char* path = json_get_string(args, "path");
    if (!path || !path[0]) {
        session_set_selection(s, nullptr);
        session_note(s, "selected nothing");
        JsonValue* result = json_new_object();
        json_set(result, "selected", json_new_null());
        return result;
    }
    if (!node_find_path(s->scene, path)) {
        refusal_set(r, "not_found", path, EDITOR_FIX_TREE, "There's no node at %s.", path);
        return nullptr;
    }
    session_set_selection(s, path);
    session_note(s, "selected %s", path);
    JsonValue* result = json_new_object();
    json_set_string(result, "selected", path);
    return result;
}

// The name an instance gets from its scene text: the file's name without its
// extension, capitalised ("scenes/enemy.qor" gives "Enemy"). Absent when
// nothing usable is left.
static char* instance_name_from(const char* scene) {
    const char* base = scene;
    for (const char* p = scene; *p; p++)
        if (*p == '/' || *p == '\\') base = p + 1;
    size_t n = strlen(base);
    const char* dot = strrchr(base, '.');
    if (dot && dot != base) n = (size_t)(dot - base);
    if (n > 127) {
        n = 127;
        // Never end a name part way through a UTF-8 character.
        while (n > 0 && ((unsigned char)base[n] & 0xC0) == 0x80) n--;
    }
    char* name = text_dup_n(base, n);
    if (name[0] >= 'a' && name[0] <= 'z') name[0] = (char)(name[0] - 'a' + 'A');
    return name;
}

JsonValue* editor_run_add(Session* s, const JsonValue* args, Refusal* r, void*) {
    const char* type_name = json_get_string(args, "type");
    const char* scene = json_get_string(args, "scene");
    const char* name = json_get_string(args, "name");
    const char* parent_path = json_get_string(args, "parent");
    if ((type_name != nullptr) == (scene != nullptr)) {
        refusal_set(r, "bad_input", nullptr, nullptr,
                    "add takes type, for a new node, or scene, for an instance of a scene file: one or the other.");
        return nullptr;
    }
    const NodeClass* type = nullptr;
    if (type_name && !(type = editor_find_class(type_name, r))) return nullptr;
    SceneNode* parent = parent_path ? node_find_path(s->scene, parent_path) : s->scene;
    if (!parent) {
        refusal_set(r, "not_found", parent_path, EDITOR_FIX_TREE, "There's no node at %s to add to.", parent_path);
        return nullptr;
    }
    if (!refuse_if_inherited(parent, "added to", r)) return nullptr;
    if (name) {
        if (!node_name_check(name, r)) return nullptr;
        if (node_child_named(parent, name)) {
            char* path = text_printf("%s/%s", parent_path ? parent_path : s->scene->name, name);
            refusal_set(r, "name_taken", path, FIX_FREE_NAME, "%s already has a child called %s.", parent->name, name);
            mem_release(path);
            return nullptr;
        }
    }
    int64_t index = -1;
    bool has_index = get_index(args, "index", &index);
    if (has_index) {
        int32_t low = node_inherited_prefix(parent), high = parent->child_count;
        if (index < low || index > high) {
            if (low > 0)
                refusal_set(r, "bad_input", nullptr, nullptr,
                            "add's index is from %d to %d here: %s's first %d children come from its scene, and its own go after them.",
                            low, high, parent->name, low);
            else
                refusal_set(r, "bad_input", nullptr, nullptr,
                            "add's index is from 0 to %d here, the number of children %s has.", high, parent->name);
            return nullptr;
        }
    }

    SceneNode* node = nullptr;
    if (scene) {
        char* chosen;
        if (name) {
            chosen = text_dup(name);
        } else {
            char* derived = instance_name_from(scene);
            chosen = node_free_child_name(parent, node_name_check(derived, nullptr) ? derived : "Instance");
            mem_release(derived);
        }
        char* folder = scene_folder_of(s->scene_file);
        node = scene_load_instance(scene, folder, chosen, r);
        mem_release(folder);
        mem_release(chosen);
        if (!node) return nullptr;
    } else {
        char* chosen = name ? text_dup(name) : node_free_child_name(parent, type->name);
        node = node_new(type, chosen);
        mem_release(chosen);
    }

    // The new node and whatever its scene brings in must stay readable.
    if (!refuse_if_too_deep(parent, node, nullptr,
                            scene ? "Add it under a node higher up in the tree, or make its scene less deep."
                                  : "Add it under a node higher up in the tree.",
                            r)) {
        node_free(node);
        return nullptr;
    }

    PropValueList values = {};
    if (!parse_prop_values(node->type, nullptr, json_get(args, "props"), &values, r)) {
        node_free(node);
        return nullptr;
    }
    for (int32_t i = 0; i < values.count; i++) {
        prop_value_free(&node->values[values.index[i]]);
        node->values[values.index[i]] = values.values[i];
    }
    values.count = 0;  // the node took the values
    prop_value_list_free(&values);

    node_insert_child(parent, node, has_index ? (int32_t)index : -1);
    JsonValue* result = path_result(node);
    const char* path = json_get_string(result, "path");
    if (scene)
        session_note(s, "added %s, an instance of %s", path, scene);
    else
        session_note(s, "added %s (%s)", path, node->type->name);
    return result;
}

JsonValue* editor_run_remove(Session* s, const JsonValue* args, Refusal* r, void*) {
    SceneNode* node = command_target(s, args, r);
    if (!node) return nullptr;
    if (!node->parent) {
        refusal_set(r, "cant_remove_root", node->name, "To start again, run new.",
                    "The root can't be removed: a scene always has one.");
        return nullptr;
    }
    if (!refuse_if_inherited(node, "removed", r)) return nullptr;
    char* path = node_path(node);
    int32_t n = node_count(node);
    selection_follow(s, path, nullptr);
    node_detach(node);
    node_free(node);
    JsonValue* result = json_new_object();
    json_set_string(result, "removed", path);
    json_set_number(result, "nodes", n);
    if (n == 1)
        session_note(s, "removed %s", path);
    else
        session_note(s, "removed %s and the %d under it", path, n - 1);
    mem_release(path);
    return result;
}

JsonValue* editor_run_rename(Session* s, const JsonValue* args, Refusal* r, void*) {
    SceneNode* node = command_target(s, args, r);
    if (!node) return nullptr;
    const char* name = json_get_string(args, "name");
    if (!node_name_check(name, r)) return nullptr;
    if (!refuse_if_inherited(node, "renamed", r)) return nullptr;
    char* old_path = node_path(node);
    if (SceneNode* parent = node->parent) {
        for (int32_t i = 0; i < parent->child_count; i++) {
            const SceneNode* sibling = parent->children[i];
            if (sibling != node && text_same(sibling->name, name)) {
                refusal_set(r, "name_taken", old_path, "Pick another name.", "%s already has a child called %s.",
                            parent->name, name);
                mem_release(old_path);
                return nullptr;
            }
        }
    }
    char* fresh = text_dup(name);
    mem_release(node->name);
    node->name = fresh;
    JsonValue* result = path_result(node);
    selection_follow(s, old_path, json_get_string(result, "path"));
    session_note(s, "renamed %s to %s", old_path, name);
    mem_release(old_path);
    return result;
}

JsonValue* editor_run_reparent(Session* s, const JsonValue* args, Refusal* r, void*) {
    SceneNode* node = command_target(s, args, r);
    if (!node) return nullptr;
    if (!refuse_if_inherited(node, "moved", r)) return nullptr;
    const char* parent_path = json_get_string(args, "parent");
    SceneNode* q = node_find_path(s->scene, parent_path);
    if (!q) {
        refusal_set(r, "not_found", parent_path, EDITOR_FIX_TREE, "There's no node at %s to move it under.",
                    parent_path);
        return nullptr;
    }
    if (!refuse_if_inherited(q, "added to", r)) return nullptr;
    char* old_path = node_path(node);
    if (!node->parent) {
        refusal_set(r, "cant_move_root", old_path, nullptr, "The root can't be moved under another node.");
        mem_release(old_path);
        return nullptr;
    }
    if (node_is_under(q, node)) {
        refusal_set(r, "would_loop", old_path, nullptr,
                    "%s can't go under %s, which is itself or one of its own descendants.", old_path, parent_path);
        mem_release(old_path);
        return nullptr;
    }
    if (q != node->parent && node_child_named(q, node->name)) {
        refusal_set(r, "name_taken", old_path, "Rename one of them first.", "%s already has a child called %s.",
                    q->name, node->name);
        mem_release(old_path);
        return nullptr;
    }
    int64_t index = -1;
    bool has_index = get_index(args, "index", &index);
    if (has_index) {
        int32_t low = node_inherited_prefix(q);
        int32_t high = q->child_count - (q == node->parent ? 1 : 0);
        if (index < low || index > high) {
            refusal_set(r, "bad_input", nullptr, nullptr, "reparent's index is from %d to %d here: its place among its new siblings%s.",
                        low, high, low > 0 ? ", after the ones that come from the parent's scene" : "");
            mem_release(old_path);
            return nullptr;
        }
    }
    if (q != node->parent &&
        !refuse_if_too_deep(q, node, old_path, "Move it under a node higher up in the tree.", r)) {
        mem_release(old_path);
        return nullptr;
    }
    node_detach(node);
    node_insert_child(q, node, has_index ? (int32_t)index : -1);
    JsonValue* result = path_result(node);
    int32_t place = node_index(node);
    json_set_number(result, "index", place);
    const char* new_path = json_get_string(result, "path");
    selection_follow(s, old_path, new_path);
    session_note(s, "moved %s to %s, place %d", old_path, new_path, place);
    mem_release(old_path);
    return result;
}

JsonValue* editor_run_duplicate(Session* s, const JsonValue* args, Refusal* r, void*) {
    SceneNode* node = command_target(s, args, r);
    if (!node) return nullptr;
    if (!node->parent) {  // the root's path is its name
        refusal_set(r, "cant_duplicate_root", node->name, nullptr, "The root can't be duplicated: a scene has one root.");
        return nullptr;
    }
    if (!refuse_if_inherited(node, "duplicated", r)) return nullptr;
    SceneNode* parent = node->parent;
    const char* name = json_get_string(args, "name");
    if (name && !node_name_check(name, r)) return nullptr;
    char* old_path = node_path(node);
    if (name && node_child_named(parent, name)) {
        refusal_set(r, "name_taken", old_path, FIX_FREE_NAME, "%s already has a child called %s.", parent->name, name);
        mem_release(old_path);
        return nullptr;
    }
    char* chosen = name ? text_dup(name) : node_free_child_name(parent, node->name);
    SceneNode* copy = node_copy(node);
    mem_release(copy->name);
    copy->name = chosen;
    node_insert_child(parent, copy, node_index(node) + 1);
    JsonValue* result = path_result(copy);
    session_note(s, "duplicated %s as %s", old_path, copy->name);
    mem_release(old_path);
    return result;
}

JsonValue* editor_run_set(Session* s, const JsonValue* args, Refusal* r, void*) {
    SceneNode* node = command_target(s, args, r);
    if (!node) return nullptr;
    if (!refuse_if_inherited(node, "changed", r)) return nullptr;
    const char* prop = json_get_string(args, "prop");
    const JsonValue* value = json_get(args, "value");
    const JsonValue* props = json_get(args, "props");
    bool one = prop && value && !props;
    bool several = props && !prop && !value;
    if (!one && !several) {
        refusal_set(r, "bad_input", nullptr, nullptr,
                    "set takes either prop and value, for one property, or props, an object of several.");
        return nullptr;
    }
    JsonValue* single = nullptr;
    if (one) {
        single = json_new_object();
        json_set(single, prop, json_copy(value));
        props = single;
    }
    char* path = node_path(node);
    PropValueList values = {};
    if (!parse_prop_values(node->type, path, props, &values, r)) {
        json_free(single);
        mem_release(path);
        return nullptr;
    }
    JsonValue* changed = json_new_list();
    StrBuf summary = {};
    for (int32_t i = 0; i < values.count; i++) {
        int32_t at = values.index[i];
        if (!prop_value_equal(&values.values[i], &node->values[at])) {
            json_push(changed, json_new_string(node->type->props[at]->name));
            char* given = json_write(props->items[i]);
            strbuf_printf(&summary, "%s%s = %s", summary.length ? ", " : "", props->keys[i], given);
            mem_release(given);
        }
        prop_value_free(&node->values[at]);
        node->values[at] = values.values[i];
    }
    values.count = 0;  // the node took the values
    prop_value_list_free(&values);
    if (summary.length)
        session_note(s, "set %s %s", path, summary.data);
    else
        session_note(s, "set %s: nothing changed", path);
    strbuf_release(&summary);
    json_free(single);
    JsonValue* result = json_new_object();
    json_set_string(result, "path", path);
    json_set(result, "changed", changed);
    mem_release(path);
    return result;
}

JsonValue* editor_run_group(Session* s, const JsonValue* args, Refusal* r, void*) {
    SceneNode* node = command_target(s, args, r);
    if (!node) return nullptr;
    const char* name = json_get_string(args, "name");
    if (!group_name_check(name, r)) return nullptr;
    if (!refuse_if_inherited(node, "put in a group or taken out of one", r)) return nullptr;
    const JsonValue* remove = json_get(args, "remove");
    bool removing = remove && remove->kind == JSON_BOOL && remove->flag;
    bool changed;
    if (removing) {
        for (int32_t i = 0; i < node->base_group_count && i < node->group_count; i++) {
            if (text_same(node->groups[i], name)) {
                refusal_set(r, "inherited", nullptr, "Open that scene and take its root out of the group there.",
                            "%s is in the group %s because its scene, %s, puts it there.", node->name, name,
                            node->scene ? node->scene : "?");
                return nullptr;
            }
        }
        changed = node_remove_group(node, name);
    } else {
        changed = node_add_group(node, name);
    }
    JsonValue* result = path_result(node);
    json_set_bool(result, "changed", changed);
    json_set(result, "groups", editor_groups_json(node));
    const char* path = json_get_string(result, "path");
    if (changed)
        session_note(s, "%s %s the group %s", path, removing ? "left" : "joined", name);
    else
        session_note(s, "%s was %s the group %s", path, removing ? "not in" : "already in", name);
    return result;
}
