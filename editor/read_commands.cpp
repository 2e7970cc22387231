// The commands that look at the scene and the catalogue without changing
// anything: classes, status, tree, get, find and text.
#include "editor/editor_internal.h"

// Makes a missing C string come out as JSON null, so keys such as parent, file and selected are
// always present in the answer.
static JsonValue* text_or_null(const char* text) {
    return text ? json_new_string(text) : json_new_null();
}

// Builds one catalogue entry: the type's own fields, then one object per entry of type->props in
// its stored order.
static JsonValue* describe_class(const NodeClass* type) {
    JsonValue* out = json_new_object();
    json_set_string(out, "name", type->name);
    // A type with no base reports parent as null.
    json_set(out, "parent", text_or_null(type->base ? type->base->name : nullptr));
    json_set_string(out, "doc", type->doc);
    JsonValue* props = json_new_list();
    for (int32_t i = 0; i < type->prop_count; i++) {
        const PropSpec* pspec = type->props[i];
        JsonValue* described = json_new_object();
        json_set_string(described, "name", pspec->name);
        json_set_string(described, "type", prop_type_name(pspec->initial.type));
        json_set(described, "initial", prop_value_to_json(&pspec->initial));
        // owners runs in step with props, so index i names the type that declares property i.
        json_set_string(described, "from", type->owners[i]->name);
        // min and max appear only for ranged properties; the others leave both keys out.
        if (pspec->ranged) {
            json_set_number(described, "min", pspec->min);
            json_set_number(described, "max", pspec->max);
        }
        json_set_string(described, "doc", pspec->doc);
        json_push(props, described);
    }
    json_set(out, "props", props);
    return out;
}

JsonValue* editor_run_classes(Session*, const JsonValue* args, Refusal* refusal, void*) {
    const char* name = json_get_string(args, "class");
    const NodeClass* only = nullptr;
    // An unknown class name is refused before any list is built, so no partial result is made.
    if (name) {
        only = node_class_find(name);
        if (!only) {
            refusal_set(refusal, "bad_type", nullptr, "Run classes with no input to see them all.",
                        "There's no node type called %s.", name);
            return nullptr;
        }
    }
    JsonValue* list = json_new_list();
    for (int32_t i = 0; i < node_class_count(); i++) {
        const NodeClass* type = node_class_at(i);
        // The filter compares pointers, so a named type appears once, in its catalogue position,
        // and the list holds exactly one entry.
        if (only && type != only) continue;
        json_push(list, describe_class(type));
    }
    JsonValue* result = json_new_object();
    json_set(result, "classes", list);
    return result;
}

JsonValue* editor_run_status(Session* session, const JsonValue*, Refusal*, void*) {
    JsonValue* out = json_new_object();
    json_set_string(out, "version", k_qor_version);
    json_set_string(out, "mode", session->mode);
    JsonValue* scene = json_new_object();
    json_set(scene, "file", text_or_null(session->scene_file));
    json_set_bool(scene, "unsaved", session_unsaved(session));
    json_set_string(scene, "root", session->scene->name);
    json_set_number(scene, "nodes", node_count(session->scene));
    json_set(out, "scene", scene);
    json_set(out, "selected", text_or_null(session->selection));
    json_set_number(out, "undo", session->undo.count);
    json_set_number(out, "redo", session->redo.count);
    // undo_next is left out entirely, rather than set to null, when session_undo_next has nothing
    // to name.
    if (const char* next = session_undo_next(session)) json_set_string(out, "undo_next", next);
    // Called after every other field is set, so the hooks receive the finished object.
    session_run_status_hooks(session, out);
    return out;
}

JsonValue* editor_run_tree(Session* session, const JsonValue* args, Refusal* refusal, void*) {
    SceneNode* start = session->scene;
    // The key's presence alone decides this. With no path key the walk starts at the root, not at
    // the selection as get does.
    if (json_get(args, "path")) {
        start = editor_target(session, args, refusal);
        if (!start) return nullptr;
    }
    // Whole numbers only reach here; the record's bounds keep the walk's
    // level count sane.
    double limit = 1e300;
    // For example, depth 0 lists only the start node, because its level 0 already meets the limit
    // of 0 and no children are pushed.
    if (const JsonValue* depth = json_get(args, "depth")) {
        // The bounds come from the command's own record, so this check and the message always
        // match the arg_between range.
        const ArgSpec* bounds = op_find_input(&op_spec_tree, "depth");
        if (!arg_in_range(bounds, depth->number)) {
            refusal_set(refusal, "bad_input", nullptr, nullptr, "tree's depth is from %.0f to %.0f.", bounds->min,
                        bounds->max);
            return nullptr;
        }
        limit = depth->number;
    }
    // An explicit stack rather than recursion: a long chain of nodes must not
    // run the thread out of stack.
    struct Visit {
        const SceneNode* node;
        int32_t level;
    };
    // The stack starts with room for 64 visits; mem_reserve grows it whenever a node's children
    // would not fit.
    int32_t cap = 64, top = 0;
    Visit* stack = (Visit*)mem_zalloc(sizeof(Visit) * (size_t)cap);
    stack[top++] = Visit{start, 0};
    JsonValue* nodes = json_new_list();
    while (top > 0) {
        Visit visit = stack[--top];
        JsonValue* item = json_new_object();
        char* path = node_path(visit.node);
        json_set_string(item, "path", path);
        mem_release(path);
        json_set_string(item, "type", visit.node->type->name);
        json_set_number(item, "children", visit.node->child_count);
        // scene and inherited are added only when set, so plain nodes get just path, type and
        // children.
        if (visit.node->scene) json_set_string(item, "scene", visit.node->scene);
        if (visit.node->inherited) json_set_bool(item, "inherited", true);
        json_push(nodes, item);
        // A node at the limit is still listed, but its children are not queued. With depth 1, the
        // start's children appear and their own children do not.
        if (visit.level >= limit) continue;
        mem_reserve(&stack, &cap, top + visit.node->child_count);
        // Children are pushed last to first, so the first child is popped next. For children A, B,
        // C, the whole subtree of A is listed before B, which keeps parents before children in
        // sibling order.
        for (int32_t i = visit.node->child_count - 1; i >= 0; i--)
            stack[top++] = Visit{visit.node->children[i], visit.level + 1};
    }
    mem_release(stack);
    JsonValue* result = json_new_object();
    json_set(result, "nodes", nodes);
    return result;
}

JsonValue* editor_run_get(Session* session, const JsonValue* args, Refusal* refusal, void*) {
    SceneNode* node = editor_target(session, args, refusal);
    if (!node) return nullptr;
    JsonValue* out = json_new_object();
    char* path = node_path(node);
    json_set_string(out, "path", path);
    mem_release(path);
    json_set_string(out, "name", node->name);
    json_set_string(out, "type", node->type->name);
    // The root has no parent and reports null, just as classes reports a type with no base.
    if (node->parent) {
        char* parent = node_path(node->parent);
        json_set_string(out, "parent", parent);
        mem_release(parent);
    } else {
        json_set(out, "parent", json_new_null());
    }
    json_set_number(out, "index", node_index(node));
    if (node->scene) json_set_string(out, "scene", node->scene);
    // For a node brought in by an instance, inherited_from gives the path of the instance's root,
    // where that node's scene file was added.
    if (node->inherited) {
        SceneNode* root = node_instance_root(node);
        char* from = node_path(root);
        json_set_string(out, "inherited_from", from);
        mem_release(from);
    }
    JsonValue* children = json_new_list();
    for (int32_t i = 0; i < node->child_count; i++) json_push(children, json_new_string(node->children[i]->name));
    json_set(out, "children", children);
    JsonValue* props = json_new_object();
    // Every property of the type is listed, in the type's order, with node_value reading slot i
    // for each.
    for (int32_t i = 0; i < node->type->prop_count; i++)
        json_set(props, node->type->props[i]->name, prop_value_to_json(node_value(node, i)));
    json_set(out, "props", props);
    json_set(out, "groups", editor_groups_json(node));
    return out;
}

JsonValue* editor_run_find(Session* session, const JsonValue* args, Refusal* refusal, void*) {
    const char* type = json_get_string(args, "type");
    // editor_find_class fills the refusal when the type is unknown, so here it only needs to
    // return nullptr.
    if (type && !editor_find_class(type, refusal)) return nullptr;
    JsonValue* paths = json_new_list();
    node_find_matching(paths, session->scene, type, json_get_string(args, "name"), json_get_string(args, "group"));
    JsonValue* result = json_new_object();
    json_set(result, "paths", paths);
    return result;
}

JsonValue* editor_run_text(Session* session, const JsonValue*, Refusal*, void*) {
    char* text = scene_write_file_form(session->scene);
    JsonValue* result = json_new_object();
    json_set_string(result, "text", text);
    // Unsaved compares the text just written with the last saved text, so an edit that was undone
    // back to the saved form reads as saved here.
    json_set_bool(result, "unsaved", !text_same(text, session->saved_text));
    mem_release(text);
    return result;
}
