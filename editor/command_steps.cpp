// Steps the scene commands share: finding the node a command acts on,
// guarding what instances brought in, parsing property values all-or-nothing,
// and keeping the selection on a node whose path changed.
#include <string.h>
#include "editor/editor_internal.h"

// The fix text shared by refusals for a path that leads to no node.
const char* const k_editor_fix_tree = "Run tree to see every node's path. A path starts with the root's name.";

// On an unknown name, the refusal is filled and null is returned.
const NodeClass* editor_find_class(const char* name, Refusal* refusal) {
    const NodeClass* type = node_class_find(name);
    if (!type)
        refusal_set(refusal, "bad_type", nullptr, "Run classes to see the node types there are.",
                    "There's no node type called %s.", name);
    return type;
}

// A new JSON list of the node's group names in stored order; it is empty when the node has none.
JsonValue* editor_groups_json(const SceneNode* node) {
    JsonValue* groups = json_new_list();
    for (int32_t i = 0; i < node->group_count; i++) json_push(groups, json_new_string(node->groups[i]));
    return groups;
}

SceneNode* editor_target(Session* session, const JsonValue* args, Refusal* refusal) {
    const char* path = json_get_string(args, "path");
    // A given path wins over the selection. With neither, the command is refused as
    // nothing_selected.
    if (!path) path = session->selection;
    if (!path) {
        refusal_set(refusal, "nothing_selected", nullptr, "Give a path, or pick a node first with select.",
                    "No path was given, and nothing is selected.");
        return nullptr;
    }
    SceneNode* node = node_find_path(session->scene, path);
    if (!node) {
        refusal_set(refusal, "not_found", path, k_editor_fix_tree, "There's no node at %s.", path);
        return nullptr;
    }
    return node;
}

bool editor_refuse_if_inherited(const SceneNode* node, const char* verb, Refusal* refusal) {
    // A null instance root means no instance brought the node in, so the change may go ahead.
    // Otherwise the refusal is filled and false is returned.
    SceneNode* root = node_instance_root(const_cast<SceneNode*>(node));
    if (!root) return true;
    char* path = node_path(node);
    char* root_path = node_path(root);
    refusal_set(refusal, "inherited", path,
                "Open that scene and change it there; every scene that uses it follows. Or change the instance itself.",
                "%s comes from the scene %s, by way of the instance %s, so it can't be %s here.", path,
                root->scene ? root->scene : "?", root_path, verb);
    // Both paths are released once the refusal has been written.
    mem_release(path);
    mem_release(root_path);
    return false;
}

void editor_prop_list_free(EditorPropList* list) {
    for (int32_t i = 0; i < list->count; i++) prop_value_free(&list->values[i]);
    mem_release(list->index);
    // The list is reset to empty afterwards, with count 0 and null arrays.
    mem_release(list->values);
    *list = EditorPropList{};
}

bool editor_parse_props(const NodeClass* type, const char* path, const JsonValue* props,
                       EditorPropList* out, Refusal* refusal) {
    *out = EditorPropList{};
    // out is empty whatever happens. A missing, non-object or empty props succeeds with nothing to
    // apply.
    if (!props || props->kind != JSON_OBJECT || props->count == 0) return true;
    EditorPropList list = {};
    // Both arrays are sized for every key, since each key fills at most one slot.
    list.index = (int32_t*)mem_zalloc(sizeof(int32_t) * (size_t)props->count);
    list.values = (PropValue*)mem_zalloc(sizeof(PropValue) * (size_t)props->count);
    for (int32_t i = 0; i < props->count; i++) {
        const char* key = props->keys[i];
        int32_t index = node_class_prop_index(type, key);
        // An unknown key refuses the whole set and lists the type's property names, joined by
        // commas, or "none".
        if (index < 0) {
            StrBuf names = {};
            for (int32_t k = 0; k < type->prop_count; k++) {
                if (k) strbuf_append_text(&names, ", ");
                strbuf_append_text(&names, type->props[k]->name);
            }
            refusal_set(refusal, "bad_prop", path, "Run classes to see each type's properties.",
                        "A %s has no property called %s. It has: %s.", type->name, key,
                        type->prop_count ? names.data : "none");
            strbuf_release(&names);
            editor_prop_list_free(&list);
            return false;
        }
        PropValue value = {};
        char* message = nullptr;
        // A value that doesn't parse refuses the whole set too, using the parser's message when it
        // gave one. The values parsed so far are freed, so out never holds part of a set.
        if (!prop_value_parse(type->props[index], props->items[i], &value, &message)) {
            refusal_set(refusal, "bad_value", path, nullptr, "%s", message ? message : "That value doesn't fit.");
            mem_release(message);
            editor_prop_list_free(&list);
            return false;
        }
        // index[i] is the property's slot in the type and values[i] its parsed value, in the order
        // the keys came.
        list.index[list.count] = index;
        list.values[list.count] = value;
        list.count++;
    }
    *out = list;
    return true;
}

int32_t editor_node_level(const SceneNode* node) {
    int32_t level = 0;
    // Counts parent links: the root is level 0 and its children level 1.
    for (const SceneNode* at = node; at && at->parent; at = at->parent) level++;
    return level;
}

int32_t editor_tree_height(const SceneNode* node) {
    int32_t height = 0;
    for (int32_t i = 0; i < node->child_count; i++) {
        // A leaf has height 0. A node whose child has children of its own has height 2.
        int32_t below = editor_tree_height(node->children[i]) + 1;
        if (below > height) height = below;
    }
    return height;
}

bool editor_refuse_if_too_deep(const SceneNode* parent, const SceneNode* node, const char* path, const char* fix,
                        Refusal* refusal) {
    // The node would sit one level below parent, with its deepest descendant height levels further
    // down. A parent at level 2 and a node with children one level below give 3 + 1 = 4, allowed
    // only when that is at most k_editor_max_level.
    int32_t level = editor_node_level(parent) + 1;
    int32_t height = editor_tree_height(node);
    if (level + height <= k_editor_max_level) return true;
    char* parent_path = node_path(parent);
    char* shown = text_printf("%s/%s", parent_path, node->name);
    // Without a given path, the refusal names where the node would go: the parent's path and the
    // node's name.
    if (!path) path = shown;
    if (height == 0)
        refusal_set(refusal, "too_deep", path, fix,
                    "%s would be %d levels below the root, and a scene can go at most %d levels below its root.",
                    shown, level, k_editor_max_level);
    else
        refusal_set(refusal, "too_deep", path, fix,
                    "%s would be %d levels below the root, with nodes under it %d levels down, and a scene can go "
                    "at most %d levels below its root.",
                    shown, level, level + height, k_editor_max_level);
    mem_release(shown);
    mem_release(parent_path);
    return false;
}

void editor_selection_follow(Session* session, const char* old_path, const char* new_path) {
    const char* selected = session->selection;
    if (!selected || !old_path) return;
    size_t n = strlen(old_path);
    // Matches whole path segments only: Root/Box matches Root/Box and Root/Box/Lid but not
    // Root/Boxes.
    if (strncmp(selected, old_path, n) != 0 || (selected[n] != '\0' && selected[n] != '/')) return;
    // A null new path means the node is gone, so the selection is cleared.
    if (!new_path) {
        session_set_selection(session, nullptr);
        return;
    }
    // The rest of the selection after the old prefix is kept. With Root/Box renamed to Root/Crate,
    // Root/Box/Lid becomes Root/Crate/Lid.
    char* moved = text_printf("%s%s", new_path, selected + n);
    session_set_selection(session, moved);
    mem_release(moved);
}
