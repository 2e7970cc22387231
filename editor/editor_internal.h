// The editor's command records, their handlers and the steps they share; not
// for use outside editor/. The table (editor_table.cpp) names the records;
// read_commands.cpp, edit_commands.cpp and document_commands.cpp hold the
// handlers; command_steps.cpp the steps they share, which call nothing else
// in editor/.
#pragma once
#include <stdint.h>
#include "command/command.h"
#include "editor/editor.h"
#include "scene/scene.h"
#include "scene/scene_file.h"

// The editor's own command records (the generic ones come from command/).
extern const OpSpec op_spec_classes, op_spec_status, op_spec_tree, op_spec_get, op_spec_find,
    op_spec_group, op_spec_text, op_spec_select, op_spec_add, op_spec_remove, op_spec_rename,
    op_spec_reparent, op_spec_duplicate, op_spec_set, op_spec_new, op_spec_open, op_spec_save;

// Handlers (OpSpec.run): read_commands.cpp
JsonValue* editor_run_classes(Session* session, const JsonValue* args, Refusal* refusal, void* user);
JsonValue* editor_run_status(Session* session, const JsonValue* args, Refusal* refusal, void* user);
JsonValue* editor_run_tree(Session* session, const JsonValue* args, Refusal* refusal, void* user);
JsonValue* editor_run_get(Session* session, const JsonValue* args, Refusal* refusal, void* user);
JsonValue* editor_run_find(Session* session, const JsonValue* args, Refusal* refusal, void* user);
JsonValue* editor_run_text(Session* session, const JsonValue* args, Refusal* refusal, void* user);
// edit_commands.cpp
JsonValue* editor_run_group(Session* session, const JsonValue* args, Refusal* refusal, void* user);
JsonValue* editor_run_select(Session* session, const JsonValue* args, Refusal* refusal, void* user);
JsonValue* editor_run_add(Session* session, const JsonValue* args, Refusal* refusal, void* user);
JsonValue* editor_run_remove(Session* session, const JsonValue* args, Refusal* refusal, void* user);
JsonValue* editor_run_rename(Session* session, const JsonValue* args, Refusal* refusal, void* user);
JsonValue* editor_run_reparent(Session* session, const JsonValue* args, Refusal* refusal, void* user);
JsonValue* editor_run_duplicate(Session* session, const JsonValue* args, Refusal* refusal, void* user);
JsonValue* editor_run_set(Session* session, const JsonValue* args, Refusal* refusal, void* user);
// document_commands.cpp
JsonValue* editor_run_new(Session* session, const JsonValue* args, Refusal* refusal, void* user);
JsonValue* editor_run_open(Session* session, const JsonValue* args, Refusal* refusal, void* user);
JsonValue* editor_run_save(Session* session, const JsonValue* args, Refusal* refusal, void* user);

// ---------------------------------------------------------------------------
// Steps the commands share (command_steps.cpp)

// The fix given when a path leads to no node.
extern const char* const k_editor_fix_tree;

// The node type of that name, or absent after the "bad_type" refusal.
const NodeClass* editor_find_class(const char* name, Refusal* refusal);
// A new JSON list of the node's groups, in order.
JsonValue* editor_groups_json(const SceneNode* node);

// The node named by args' "path", else the selected one; absent after refusing.
SceneNode* editor_target(Session* session, const JsonValue* args, Refusal* refusal);
// True when the node may be changed; false after the "inherited" refusal.
bool editor_refuse_if_inherited(const SceneNode* node, const char* verb, Refusal* refusal);

// Property values parsed from an object, each with its place in the type's
// flattened list. All or nothing: on refusal nothing is left to free.
struct EditorPropList {
    int32_t count;
    int32_t* index;
    PropValue* values;
};
bool editor_parse_props(const NodeClass* type, const char* path, const JsonValue* props, EditorPropList* out,
                        Refusal* refusal);
void editor_prop_list_free(EditorPropList* list);

// Keeps the selection on a node whose path went from old_path to new_path
// (or clears it when new_path is absent).
void editor_selection_follow(Session* session, const char* old_path, const char* new_path);

// How many levels below the root a node may stand. The JSON reader takes a
// value inside at most 128 lists and objects, and a scene text (file form or
// snapshot) spends one on its top object, two per level (a node's object and
// its "children" list), and three under a node for a property value (the
// "props" or "base" object, a vec2, vec3 or colour list, its numbers). So a
// node 62 levels down holds numbers at depth 128; one level more could still
// be written but, once it has a property or a group, never read back, neither
// by open nor by undo. Inherited nodes count: the snapshot writes them all.
constexpr int32_t k_editor_max_level = 62;

// The most levels below its start that tree goes: the record's bound on
// depth, which keeps the walk's level count within 32 bits.
constexpr int32_t k_editor_max_depth = 1000000;

// Levels below the root (0 for the root).
int32_t editor_node_level(const SceneNode* node);
// Levels below the node to its deepest descendant (0 for a leaf).
int32_t editor_tree_height(const SceneNode* node);
// True when `node`, with everything under it, may go under `parent`;
// otherwise fills the "too_deep" refusal (naming where the node would be,
// with `path`, or that place when absent, and `fix`) and gives false.
bool editor_refuse_if_too_deep(const SceneNode* parent, const SceneNode* node, const char* path, const char* fix,
                               Refusal* refusal);

// Reads a scene file into the session's document; false after refusing,
// with the session untouched. (document_commands.cpp)
bool editor_open_file(Session* session, const char* file, Refusal* refusal);
