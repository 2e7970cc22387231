// The scene-editing commands, the editor command table and the two session
// configurations built from it.
#pragma once
#include <stdint.h>
#include "command/command.h"
#include "scene/scene.h"
#include "scene/scene_file.h"

// The editor command table: every command a session can carry, in
// registration order. Records are static; sessions hold copies.
int32_t editor_op_count(void);
const OpSpec* editor_op_at(int32_t index);
const OpSpec* editor_op_find(const char* name);

// "app": a bare Node "Main" with ops, changes, batch and quit.
Session* session_new_app(void);
// "headless": a bare Node2D "Main" with all the editor commands.
Session* session_new_headless(void);

// The editor's own command records (the generic ones come from command/).
extern const OpSpec op_spec_classes, op_spec_status, op_spec_tree, op_spec_get, op_spec_find,
    op_spec_group, op_spec_text, op_spec_select, op_spec_add, op_spec_remove, op_spec_rename,
    op_spec_reparent, op_spec_duplicate, op_spec_set, op_spec_new, op_spec_open, op_spec_save;

// Handlers (OpSpec.run).
JsonValue* editor_run_classes(Session* s, const JsonValue* args, Refusal* r, void* user);
JsonValue* editor_run_status(Session* s, const JsonValue* args, Refusal* r, void* user);
JsonValue* editor_run_tree(Session* s, const JsonValue* args, Refusal* r, void* user);
JsonValue* editor_run_get(Session* s, const JsonValue* args, Refusal* r, void* user);
JsonValue* editor_run_find(Session* s, const JsonValue* args, Refusal* r, void* user);
JsonValue* editor_run_text(Session* s, const JsonValue* args, Refusal* r, void* user);
JsonValue* editor_run_group(Session* s, const JsonValue* args, Refusal* r, void* user);
JsonValue* editor_run_select(Session* s, const JsonValue* args, Refusal* r, void* user);
JsonValue* editor_run_add(Session* s, const JsonValue* args, Refusal* r, void* user);
JsonValue* editor_run_remove(Session* s, const JsonValue* args, Refusal* r, void* user);
JsonValue* editor_run_rename(Session* s, const JsonValue* args, Refusal* r, void* user);
JsonValue* editor_run_reparent(Session* s, const JsonValue* args, Refusal* r, void* user);
JsonValue* editor_run_duplicate(Session* s, const JsonValue* args, Refusal* r, void* user);
JsonValue* editor_run_set(Session* s, const JsonValue* args, Refusal* r, void* user);
JsonValue* editor_run_new(Session* s, const JsonValue* args, Refusal* r, void* user);
JsonValue* editor_run_open(Session* s, const JsonValue* args, Refusal* r, void* user);
JsonValue* editor_run_save(Session* s, const JsonValue* args, Refusal* r, void* user);

// Steps the commands share.

// The fix given when a path leads to no node.
extern const char* const EDITOR_FIX_TREE;

// The node type of that name, or absent after the "bad_type" refusal.
const NodeClass* editor_find_class(const char* name, Refusal* r);
// A new JSON list of the node's groups, in order.
JsonValue* editor_groups_json(const SceneNode* node);

// The node named by args' "path", else the selected one; absent after refusing.
SceneNode* command_target(Session* s, const JsonValue* args, Refusal* r);
// True when the node may be changed; false after the "inherited" refusal.
bool refuse_if_inherited(const SceneNode* node, const char* verb, Refusal* r);

// Property values parsed from an object, each with its place in the type's
// flattened list. All or nothing: on refusal nothing is left to free.
struct PropValueList {
    int32_t count;
    int32_t* index;
    PropValue* values;
};
bool parse_prop_values(const NodeClass* type, const char* path, const JsonValue* props,
                       PropValueList* out, Refusal* r);
void prop_value_list_free(PropValueList* list);

// Keeps the selection on a node whose path went from old_path to new_path
// (or clears it when new_path is absent).
void selection_follow(Session* s, const char* old_path, const char* new_path);

// How many levels below the root a node may stand. The JSON reader takes a
// value inside at most 128 lists and objects, and a scene text (file form or
// snapshot) spends one on its top object, two per level (a node's object and
// its "children" list), and three under a node for a property value (the
// "props" or "base" object, a vec2, vec3 or colour list, its numbers). So a
// node 62 levels down holds numbers at depth 128; one level more could still
// be written but, once it has a property or a group, never read back, neither
// by open nor by undo. Inherited nodes count: the snapshot writes them all.
enum { EDITOR_MAX_LEVEL = 62 };

// Levels below the root (0 for the root).
int32_t editor_node_level(const SceneNode* node);
// Levels below the node to its deepest descendant (0 for a leaf).
int32_t editor_tree_height(const SceneNode* node);
// True when `node`, with everything under it, may go under `parent`;
// otherwise fills the "too_deep" refusal (naming where the node would be,
// with `path`, or that place when absent, and `fix`) and gives false.
bool refuse_if_too_deep(const SceneNode* parent, const SceneNode* node, const char* path, const char* fix,
                        Refusal* r);

// Reads a scene file into the session's document; false after refusing,
// with the session untouched.
bool scene_open_file(Session* s, const char* file, Refusal* r);
