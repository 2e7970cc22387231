// The commands that treat the scene as a whole document: new, open and save.
// new and open replace the scene, so their undo step also brings back the
// file name and the saved text; save is never an undo step.
#include <string.h>
#include "core/files.h"
#include "editor/editor_internal.h"

// The first node, in tree order, that stands `levels` levels below `node`.
static const SceneNode* first_node_below(const SceneNode* node, int32_t levels) {
    if (levels == 0) return node;
    for (int32_t i = 0; i < node->child_count; i++)
        if (const SceneNode* found = first_node_below(node->children[i], levels - 1)) return found;
    return nullptr;
}

bool editor_open_file(Session* session, const char* file, Refusal* refusal) {
    size_t length = 0;
    char* error = nullptr;
    char* text = scene_file_read(file, &length, &error);
    if (!text) {
        refusal_set(refusal, "io_error", nullptr, nullptr, "%s", error ? error : "The file can't be read.");
        mem_release(error);
        return false;
    }
    mem_release(error);
    SceneNode* root = scene_read_named(text, length, file, refusal);
    if (!root) {
        mem_release(text);
        return false;
    }
    // A file (with what its instances bring in) may hold a tree deeper than
    // a snapshot can carry; undo would then fail, so it isn't taken in.
    if (const SceneNode* deep = first_node_below(root, k_editor_max_level + 1)) {
        char* path = node_path(deep);
        refusal_set(refusal, "too_deep", path,
                    "Move some of its nodes, or of the scenes it instances, higher up, then open it again.",
                    "%s is %d levels below the root, counting what instances bring in, and a scene can go at most "
                    "%d levels below its root.",
                    path, k_editor_max_level + 1, k_editor_max_level);
        mem_release(path);
        node_free(root);
        mem_release(text);
        return false;
    }
    // A file as save writes it is the saved text already: a large scene's
    // file form isn't written a second time beside it.
    if (!scene_unsaved(root, text)) {
        session_replace_scene_form(session, root, file, text);
        return true;
    }
    mem_release(text);
    session_replace_scene(session, root, file);
    return true;
}

// The first instance root the file form writes (so not one an instance
// brought in) whose scene file can't be found from `folder`, in tree order.
static const SceneNode* first_unfound_instance(const SceneNode* node, const char* folder) {
    if (node->inherited) return nullptr;  // never written, nor anything under it
    if (node->scene) {
        char* full = scene_instance_path(folder, node->scene);
        bool found = file_exists(full);
        mem_release(full);
        if (!found) return node;
    }
    for (int32_t i = 0; i < node->child_count; i++)
        if (const SceneNode* lost = first_unfound_instance(node->children[i], folder)) return lost;
    return nullptr;
}

// Instance files are written as named and read from the folder of the file
// that names them. Saved into a folder they can't be found from, a scene
// could hold names that lead nowhere, and such a file can't be opened
// again: refused before anything is written. Every save looks, whatever the
// folder: the tree may hold instances named from another folder than its
// file's (added, undone, saved elsewhere, redone), and nothing but the
// files themselves tells where they can be found.
static bool save_keeps_instances(const Session* session, const char* target, Refusal* refusal) {
    char* to = path_folder_of(target);
    // A folder that isn't there is the write's refusal to give ("io_error").
    bool can_write_there = !to || !to[0] || dir_exists(to);
    const SceneNode* lost = can_write_there ? first_unfound_instance(session->scene, to) : nullptr;
    if (lost) {
        char* path = node_path(lost);
        refusal_set(refusal, "bad_instance", path,
                    "Save it in the folder its instances are named from, or add the instances again once the scene "
                    "has its file there.",
                    "Saved as %s, %s's scene file %s wouldn't be found: an instance's file is named from the folder "
                    "of the scene file.",
                    target, path, lost->scene);
        mem_release(path);
    }
    mem_release(to);
    return !lost;
}

JsonValue* editor_run_new(Session* session, const JsonValue* args, Refusal* refusal, void*) {
    const char* type_name = json_get_string(args, "type");
    const NodeClass* type = editor_find_class(type_name ? type_name : "Node2D", refusal);
    if (!type) return nullptr;
    const char* name = json_get_string(args, "name");
    if (name && !node_name_check(name, refusal)) return nullptr;
    if (!name) name = "Main";
    session_replace_scene(session, node_new(type, name), nullptr);
    JsonValue* result = json_new_object();
    json_set_string(result, "root", name);
    session_note(session, "started a new scene with root %s (%s)", name, type->name);
    return result;
}

JsonValue* editor_run_open(Session* session, const JsonValue* args, Refusal* refusal, void*) {
    const char* file = json_get_string(args, "file");
    if (!editor_open_file(session, file, refusal)) return nullptr;
    JsonValue* result = json_new_object();
    json_set_string(result, "file", file);
    json_set_string(result, "root", session->scene->name);
    json_set_number(result, "nodes", node_count(session->scene));
    session_note(session, "opened %s", file);
    return result;
}

JsonValue* editor_run_save(Session* session, const JsonValue* args, Refusal* refusal, void*) {
    const char* file = json_get_string(args, "file");
    const char* target = file ? file : session->scene_file;
    if (!target || !target[0]) {
        refusal_set(refusal, "no_file", nullptr, "Give save a file, such as scenes/main.qor.",
                    "This scene has no file to save to yet.");
        return nullptr;
    }
    if (!session_check_write_target(target, "Save it somewhere else, such as scenes/main.qor.", refusal))
        return nullptr;
    if (!save_keeps_instances(session, target, refusal)) return nullptr;
    char* text = scene_write_file_form(session->scene);
    char* error = nullptr;
    if (!file_write_atomic(target, text, strlen(text), &error)) {
        // A pipe, device or folder where the file should go was refused by
        // the write; advice about folders would not help there.
        const char* fix = file_kind_in_the_way(target) ? "Give save the name of a file, such as scenes/main.qor."
                                                        : "The folder has to be there already.";
        refusal_set(refusal, "io_error", nullptr, fix, "%s", error ? error : "The file can't be written.");
        mem_release(error);
        mem_release(text);
        return nullptr;
    }
    mem_release(error);
    if (file) {
        char* copy = text_dup(file);
        mem_release(session->scene_file);
        session->scene_file = copy;
    }
    session_set_saved_form(session, text);
    JsonValue* result = json_new_object();
    json_set_string(result, "file", session->scene_file);
    session_note(session, "saved %s", session->scene_file);
    return result;
}
