// The scene tree: typed nodes under one root, addressed by paths of names
// joined by "/" starting with the root's own name ("Main/Player/Sprite").
// A parent owns its children; a node owns its name, values, groups and texts.
#pragma once
#include <stdint.h>
#include <string.h>
#include "core/memory.h"
#include "core/refusal.h"
#include "json/json.h"
#include "scene/node_types.h"
#include "scene/props.h"

enum {
    NODE_NAME_MAX = 200,   // bytes, for node and group names
};

struct SceneNode;

// Game code's signal handler: called with the connection's target, the
// emitting node and the argument given to node_emit.
typedef void (*NodeSignalFn)(SceneNode* target, SceneNode* emitter, void* arg);

struct NodeConnection {
    char* signal;          // owned
    SceneNode* target;     // absent once removed, until the list is compacted
    NodeSignalFn callback;
};

// A property value a node holds that isn't its type's initial one.
struct PropSlot {
    int32_t index;     // into type->props
    PropValue value;   // owned
};

struct SceneNode {
    char* name;
    const NodeClass* type;          // never changes after creation
    SceneNode* parent;              // absent only for the root
    SceneNode** children;           // owned, in scene order
    int32_t child_count, child_capacity;
    PropSlot* slots;                // owned: the values not at the type's initial one, by index;
                                    // read and written through node_value and node_set_value_taking
    int32_t slot_count, slot_capacity;
    char** groups;                  // owned texts, in the order added, no duplicates
    int32_t group_count, group_capacity;
    char* scene;                    // instance roots: the scene file as written
    PropValue* base_values;         // instance roots: what the file gave, per property
    int32_t base_group_count;       // instance roots: how many first groups the file gave
    uint8_t inherited;              // 1 when it came in as part of an instance's tree
    NodeConnection* connections;    // never saved or copied
    int32_t connection_count, connection_capacity;
    uint32_t emit_depth;            // emissions running from this node
    SceneNode** connected_from;     // nodes holding a connection that targets this one
    int32_t connected_from_count, connected_from_capacity;
    uint64_t stamp;                 // roots only: see node_stamp
};

// --- Nodes and children ---------------------------------------------------

// A new node the caller owns: a copy of the name, every value at the type's
// initial value, no children, no groups, not an instance, not inherited.
SceneNode* node_new(const NodeClass* type, const char* name);
// The same, taking over `name` (a heap text, or absent for "") instead of
// copying it; on failure (absent type) the name is released.
SceneNode* node_new_taking(const NodeClass* type, char* name);
// Frees the node and its subtree (connections both ways included). Detach it
// first when it has a parent. Absent is harmless.
void node_free(SceneNode* node);
// A deep copy with no parent, owned by the caller. Connections aren't copied.
SceneNode* node_copy(const SceneNode* node);
// The parent takes ownership of the child. An index below 0 or at or beyond
// child_count appends.
void node_insert_child(SceneNode* parent, SceneNode* child, int32_t index);
// Takes the node out of its parent; the caller then owns it.
void node_detach(SceneNode* node);
// The first child of that exact name, or absent. Borrowed.
SceneNode* node_child_named(const SceneNode* node, const char* name);
// The node at the path below (and including) the root, or absent. Borrowed.
SceneNode* node_find_path(SceneNode* root, const char* path);
// A new text the caller owns: the names from the root to the node joined by "/".
char* node_path(const SceneNode* node);
// The same for anything linked upwards by `parent` with a `name` each, such
// as the places a reader passes through: a new text, absent for absent.
template <typename Link>
char* node_join_names(const Link* at) {
    if (!at) return nullptr;
    size_t length = 0;
    for (const Link* p = at; p; p = p->parent) length += strlen(p->name) + 1;
    char* text = (char*)mem_zalloc(length);
    size_t end = length - 1;
    for (const Link* p = at; p; p = p->parent) {
        size_t n = strlen(p->name);
        end -= n;
        memcpy(text + end, p->name, n);
        if (end > 0) text[--end] = '/';
    }
    return text;
}
// Its place among its parent's children; 0 for the root.
int32_t node_index(const SceneNode* node);
// True when `node` is `other` or anywhere below it; false for an absent node.
bool node_is_under(const SceneNode* node, const SceneNode* other);
// Nodes in the subtree, itself included.
int32_t node_count(const SceneNode* node);
// True when the name obeys the node name rules; otherwise false, filling the
// refusal (code "bad_name", no path) when one is given.
bool node_name_check(const char* name, Refusal* refusal);
// A new text the caller owns: `wanted` if no child of the parent has it,
// otherwise the first free numbered variant ("Enemy2", "Enemy3"...). The
// result never passes NODE_NAME_MAX bytes: the stem is shortened at a UTF-8
// character boundary when the number would not fit.
char* node_free_child_name(const SceneNode* parent, const char* wanted);
// For an inherited node, the instance root that brought it in; else absent.
SceneNode* node_instance_root(SceneNode* node);
// How many of its first children are inherited.
int32_t node_inherited_prefix(const SceneNode* node);
// Sets inherited on the node and everything below it.
void node_mark_inherited(SceneNode* node);

// --- Values --------------------------------------------------------------------
//
// A node keeps only the values that differ from its type's initial ones:
// most of a large scene's properties are at their initial values.

// The value of property `k` (an index into type->props): the node's own, or
// the type's initial one. Borrowed; valid until the value is set again.
const PropValue* node_value(const SceneNode* node, int32_t k);
// Gives property `k` the value, taking it over and freeing the one before.
// A value equal to the initial one is freed and the initial one is kept.
// Moves no stamp: the caller touches the node.
void node_set_value_taking(SceneNode* node, int32_t k, PropValue value);
// The node's own value of property `k`, to change in place: made from the
// initial one when the node has none yet. Moves no stamp.
PropValue* node_value_mut(SceneNode* node, int32_t k);

// --- Change stamps -----------------------------------------------------------

// The stamp of the tree the node is in, kept on its root: it moves on every
// change of the tree through the functions here, and a tree made, copied or
// cut off gets one no tree has had before. So an equal stamp means the same
// tree, unchanged since, and whatever was written from it is still current.
uint64_t node_stamp(const SceneNode* node);
// Moves the stamp of the node's tree: for code that writes a node's fields
// (values, name) itself. Absent is harmless.
void node_touch(SceneNode* node);
// The same for a change of the node's own fields alone (values, name,
// groups; not its children), remembered so that a text written from the
// tree before can be brought up to date at that node's place alone.
void node_touch_own(SceneNode* node);
// The one node whose own fields were the only changes to the tree since it
// had the stamp `since`; absent when anything else changed or it isn't
// known. Each thread remembers the last node touched this way.
SceneNode* node_changed_alone(SceneNode* root, uint64_t since);

// --- Groups ------------------------------------------------------------------

// True when the group name obeys the rules; otherwise false, filling the
// refusal (code "bad_name", no path) when one is given.
bool group_name_check(const char* name, Refusal* refusal);
// Appends a copy of the name; false (and nothing added) for an absent node or
// name, a name that breaks the rules, or a group the node is already in.
bool node_add_group(SceneNode* node, const char* name);
// Appends the heap text `name`, taking it over, with no checks: for a reader
// or copier of many groups that has made sure, at less than a pass over the
// node's groups each, that the name is good and not among them yet.
void node_append_group_taking(SceneNode* node, char* name);
// Removes the first equal group, keeping the others' order; false if absent.
bool node_remove_group(SceneNode* node, const char* name);
bool node_in_group(const SceneNode* node, const char* name);
// The subtree's nodes in that group, in depth-first order (a node before its
// children). A new array the caller releases with mem_release (the nodes are
// borrowed); absent with a count of 0 when nothing matches or node/name is absent.
SceneNode** node_collect_group(SceneNode* node, const char* group, int32_t* out_count);

// --- Matching, for find ---------------------------------------------------

// Appends to the JSON list `result` the path (a new JSON string) of every node
// of the subtree that matches all the given tests, depth first: its type is or
// comes from `type_name`; `name_part` occurs in its name, ASCII letters folded;
// it is in `group`. Absent tests (and an empty name part) match everything.
void node_find_matching(JsonValue* result, const SceneNode* node, const char* type_name,
                        const char* name_part, const char* group);

// --- Signal connections (game code only; never saved or copied) -------------

// False when anything is absent, the signal name is empty, or that exact
// connection is already there. The signal name is copied.
bool node_connect(SceneNode* node, const char* signal, SceneNode* target, NodeSignalFn callback);
bool node_disconnect(SceneNode* node, const char* signal, SceneNode* target, NodeSignalFn callback);
// Calls every live connection of that signal in order; gives the number of calls.
// Callbacks may connect or disconnect; those added during the call aren't called.
int32_t node_emit(SceneNode* node, const char* signal, void* arg);
// Live connections of that signal name, or of any name when absent.
int32_t node_connection_count(const SceneNode* node, const char* signal);
// Removes every connection from the node and every connection that targets it.
void node_disconnect_all(SceneNode* node);
