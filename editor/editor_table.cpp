// The editor command table: every command's record, its texts and inputs,
// in registration order. Read it against what `ops` shows.
#include "editor/editor_internal.h"

// Shared input text for the seven records whose path input falls back to the selection (get,
// group, remove, rename, reparent, duplicate, set), so they all describe it the same way.
static constexpr const char* k_path_doc = "The node's path, such as Main/Player. Without it, the selected node.";

// op_reads: changes nothing, never logged; op_acts: logged, not an undo
// step; op_edits: one undo step; op_replaces: puts another scene in place.

constexpr OpSpec op_spec_classes = op_titled("List the node types", 0, op_reads(
    "classes",
    "Lists the node types there are, with each one's properties, their types, initial values and what they mean.",
    editor_run_classes,
    {arg_optional("class", ARG_STRING, "Just this type.")}));

// Takes no inputs, so its record has no input list, and its flags are 0 like every other reading
// command here.
constexpr OpSpec op_spec_status = op_titled("Session status", 0, op_reads(
    "status",
    "The session at a glance: the scene's file, whether it has unsaved changes, what's selected, and how much can be undone.",
    editor_run_status));

// The depth bounds given here through arg_between are the ones editor_run_tree reads back to check
// the value and word its refusal, so changing them changes both.
constexpr OpSpec op_spec_tree = op_titled("List the scene's nodes", 0, op_reads(
    "tree",
    "Lists the nodes, parents before children: each one's path, type and number of children.",
    editor_run_tree,
    {arg_optional("path", ARG_STRING, "List only this node and what's under it."),
     arg_between(arg_optional("depth", ARG_INT, "How many levels down to go. 0 is just the node itself."), 0,
                 k_editor_max_depth)}));

// Unlike tree, this passes its optional path straight to the run function, where a missing path
// means the selected node.
constexpr OpSpec op_spec_get = op_titled("Look at a node", 0, op_reads(
    "get",
    "Everything about one node: its type, parent, children, groups, and all its properties, as the inspector shows them.",
    editor_run_get,
    {arg_optional("path", ARG_STRING, k_path_doc)}));

// editor_run_find checks only type against the catalogue before searching; name and group go to
// the search as they are.
constexpr OpSpec op_spec_find = op_titled("Find nodes", 0, op_reads(
    "find",
    "The paths of the nodes that match. With no input, every node.",
    editor_run_find,
    {arg_optional("type", ARG_STRING, "Nodes of this type, or of a type that comes from it."),
     arg_optional("name", ARG_STRING, "Nodes whose name has this in it, ignoring case."),
     arg_optional("group", ARG_STRING, "Nodes in this group.")}));

// Flagged idempotent, like remove, rename, reparent, set and select: giving the same input again
// leaves the same state. Add and duplicate are left at 0 because each run makes one more node.
constexpr OpSpec op_spec_group = op_titled("Put a node in a group or take it out", OP_IDEMPOTENT, op_edits(
    "group",
    "Puts a node in a group, or takes it out. A group is a name many nodes go by, for code to find them with; it's saved with the scene. One undo step.",
    editor_run_group,
    {arg_optional("path", ARG_STRING, k_path_doc),
     arg_required("name", ARG_STRING, "The group's name, such as enemies."),
     arg_optional("remove", ARG_BOOL, "True to take the node out of the group.")}));

// Read-only, and the only command that hands back the scene's whole saved form rather than a
// summary of it.
constexpr OpSpec op_spec_text = op_titled("The scene as saved", 0, op_reads(
    "text",
    "The scene as it would be saved, and whether that differs from what was last saved.",
    editor_run_text));

// Registered with op_acts, so a selection is logged but is never an undo step. Path is required,
// yet the empty string is an allowed value that clears the selection.
constexpr OpSpec op_spec_select = op_titled("Select a node", OP_IDEMPOTENT, op_acts(
    "select",
    "Picks a node, as clicking it in the scene tree does. It's highlighted in the editor and shown in the inspector. Commands given no path act on it.",
    editor_run_select,
    {arg_required("path", ARG_STRING, "The node's path, or an empty string to select nothing.")}));

// type and scene carry different alternative numbers, 1 and 2, so they are the two choices. set
// uses the same scheme, with prop and value sharing 1 against props at 2. index uses arg_at_least
// with 0, so a negative place is refused.
constexpr OpSpec op_spec_add = op_titled("Add a node", 0, op_edits(
    "add",
    "Adds a new node, or with scene an instance of another scene file: that scene's whole tree, kept as a reference, so a change to the file shows wherever it's used once the scene is opened again. What an instance brought in is changed in its own file; the instance itself can be moved, renamed, given properties and children. One undo step.",
    editor_run_add,
    {arg_alternative(arg_optional("type", ARG_STRING, "The node's type, from classes. Give this or scene."), 1),
     arg_alternative(arg_optional("scene", ARG_STRING, "A scene file to add an instance of, named from the folder of the scene being edited: enemy.qor."), 2),
     arg_optional("name", ARG_STRING, "Its name. Without it, the type's name or the scene file's, with a number if that's taken."),
     arg_optional("parent", ARG_STRING, "The path of the node to add it under. Without it, the root."),
     arg_at_least(arg_optional("index", ARG_INT, "Its place among its siblings, from 0. Without it, last."), 0),
     arg_optional("props", ARG_OBJECT, "Property values to start with, such as {\"position\": [8, 16]}.")}));

// Idempotent: the node and its subtree go as one undo step however many nodes that is.
constexpr OpSpec op_spec_remove = op_titled("Remove a node", OP_IDEMPOTENT, op_edits(
    "remove",
    "Removes a node and everything under it. One undo step.",
    editor_run_remove,
    {arg_optional("path", ARG_STRING, k_path_doc)}));

// The new name must be unique among its siblings, so one rename can move many paths, those of the
// node and of everything under it.
constexpr OpSpec op_spec_rename = op_titled("Rename a node", OP_IDEMPOTENT, op_edits(
    "rename",
    "Changes a node's name, and so its path and the paths of everything under it. One undo step.",
    editor_run_rename,
    {arg_optional("path", ARG_STRING, k_path_doc),
     arg_required("name", ARG_STRING, "The new name, unique among its siblings.")}));

// parent is required here, unlike add, where leaving it out means the root; index has the same
// lower bound of 0 as add.
constexpr OpSpec op_spec_reparent = op_titled("Move a node", OP_IDEMPOTENT, op_edits(
    "reparent",
    "Moves a node under another node, or to another place among its siblings when parent is the one it has. Its properties are kept as they are. One undo step.",
    editor_run_reparent,
    {arg_optional("path", ARG_STRING, k_path_doc),
     arg_required("parent", ARG_STRING, "The path of the node to put it under."),
     arg_at_least(arg_optional("index", ARG_INT, "Its place among its new siblings, from 0. Without it, last."), 0)}));

// Flags are 0 because each run adds another sibling copy, named from the original with a number
// unless name is given.
constexpr OpSpec op_spec_duplicate = op_titled("Duplicate a node", 0, op_edits(
    "duplicate",
    "Copies a node and everything under it, as its next sibling. One undo step.",
    editor_run_duplicate,
    {arg_optional("path", ARG_STRING, k_path_doc),
     arg_optional("name", ARG_STRING, "The copy's name. Without it, the original's with a number.")}));

// A single change uses prop with value (alternative 1) and several use props (alternative 2); the
// description promises that a refused value leaves every property as it was.
constexpr OpSpec op_spec_set = op_titled("Set properties", OP_IDEMPOTENT, op_edits(
    "set",
    "Changes one property, as typing it into the inspector does, or several at once. Checked against the property's type and range; a refusal changes nothing. One undo step.",
    editor_run_set,
    {arg_optional("path", ARG_STRING, k_path_doc),
     arg_alternative(arg_optional("prop", ARG_STRING, "The property's name. Give value with it."), 1),
     arg_alternative(arg_optional("value", ARG_ANY, "The new value: a number, true or false, a string, a list such as [8, 16] for a vec2, or \"#rrggbb\" for a colour."), 1),
     arg_alternative(arg_optional("props", ARG_OBJECT, "Instead of prop and value: several, as {\"position\": [8, 16], \"visible\": false}."), 2)}));

// op_replaces puts a fresh scene in place, yet the text says it can be undone, bringing back the
// old scene and its file.
constexpr OpSpec op_spec_new = op_titled("New scene", 0, op_replaces(
    "new",
    "Starts a new scene with just a root. It has no file until save is given one. Can be undone, which brings the old scene and its file back.",
    editor_run_new,
    {arg_optional("type", ARG_STRING, "The root's type. Without it, Node2D."),
     arg_optional("name", ARG_STRING, "The root's name. Without it, Main.")}));

// file is required; like new, this replaces the whole scene rather than editing it.
constexpr OpSpec op_spec_open = op_titled("Open a scene file", 0, op_replaces(
    "open",
    "Opens a scene file in place of this scene. Can be undone, which brings the old scene back.",
    editor_run_open,
    {arg_required("file", ARG_STRING, "The scene file, such as scenes/main.qor.")}));

// Save is the only record here flagged as writing files and as destructive, because it overwrites
// a file on disk. It is op_acts, so it is logged but cannot be undone.
constexpr OpSpec op_spec_save = op_titled("Save the scene", OP_IDEMPOTENT | OP_WRITES_FILES | OP_DESTRUCTIVE, op_acts(
    "save",
    "Writes the scene to its file, or to another one, which it then saves to.",
    editor_run_save,
    {arg_optional("file", ARG_STRING, "Where to write it. Without it, the scene's own file.")}));

// Registration order; `ops` lists a headless session's commands in it.
static const OpSpec* const k_editor_ops[] = {
    &op_spec_ops,      &op_spec_classes,  &op_spec_status, &op_spec_tree,      &op_spec_get,
    &op_spec_find,     &op_spec_group,    &op_spec_text,   &op_spec_changes,   &op_spec_select,
    &op_spec_add,      &op_spec_remove,   &op_spec_rename, &op_spec_reparent,  &op_spec_duplicate,
    &op_spec_set,      &op_spec_batch,    &op_spec_undo,   &op_spec_redo,      &op_spec_new,
    &op_spec_open,     &op_spec_save,     &op_spec_quit,
};

// The count of 23 covers the records above plus ops, changes, batch, undo, redo and quit. Adding
// or dropping a pointer in k_editor_ops without changing this number stops the build.
static_assert(sizeof(k_editor_ops) / sizeof(k_editor_ops[0]) == 23, "the editor has 23 commands");

// Derived from the array itself, so it always matches the table above; session_new_headless loops
// up to it.
int32_t editor_op_count(void) { return (int32_t)(sizeof(k_editor_ops) / sizeof(k_editor_ops[0])); }

const OpSpec* editor_op_at(int32_t index) {
    // Any index outside 0 to 22 gives nullptr instead of reading past the array.
    if (index < 0 || index >= editor_op_count()) return nullptr;
    return k_editor_ops[index];
}

const OpSpec* editor_op_find(const char* name) {
    // A null name finds nothing rather than reaching text_same.
    if (!name) return nullptr;
    // A linear scan in registration order; if two records ever shared a name, the earlier one
    // would win. An unknown name falls through to nullptr.
    for (int32_t i = 0; i < editor_op_count(); i++)
        if (text_same(k_editor_ops[i]->name, name)) return k_editor_ops[i];
    return nullptr;
}
