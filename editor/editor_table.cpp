// The editor command table: every command's record, its texts and inputs,
// in registration order. Read it against what `ops` shows.
#include "editor/editor.h"

static constexpr const char* PATH_DOC = "The node's path, such as Main/Player. Without it, the selected node.";

//                         name, doc, edits, replaces_scene, read_only, inputs, handler, user

const OpSpec op_spec_classes = {
    "classes",
    "Lists the node types there are, with each one's properties, their types, initial values and what they mean.",
    false, false, true,
    {{"class", ARG_STRING, false, "Just this type."}},
    editor_run_classes, nullptr};

const OpSpec op_spec_status = {
    "status",
    "The session at a glance: the scene's file, whether it has unsaved changes, what's selected, and how much can be undone.",
    false, false, true,
    {},
    editor_run_status, nullptr};

const OpSpec op_spec_tree = {
    "tree",
    "Lists the nodes, parents before children: each one's path, type and number of children.",
    false, false, true,
    {{"path", ARG_STRING, false, "List only this node and what's under it."},
     {"depth", ARG_INT, false, "How many levels down to go. 0 is just the node itself."}},
    editor_run_tree, nullptr};

const OpSpec op_spec_get = {
    "get",
    "Everything about one node: its type, parent, children, groups, and all its properties, as the inspector shows them.",
    false, false, true,
    {{"path", ARG_STRING, false, PATH_DOC}},
    editor_run_get, nullptr};

const OpSpec op_spec_find = {
    "find",
    "The paths of the nodes that match. With no input, every node.",
    false, false, true,
    {{"type", ARG_STRING, false, "Nodes of this type, or of a type that comes from it."},
     {"name", ARG_STRING, false, "Nodes whose name has this in it, ignoring case."},
     {"group", ARG_STRING, false, "Nodes in this group."}},
    editor_run_find, nullptr};

const OpSpec op_spec_group = {
    "group",
    "Puts a node in a group, or takes it out. A group is a name many nodes go by, for code to find them with; it's saved with the scene. One undo step.",
    true, false, false,
    {{"path", ARG_STRING, false, PATH_DOC},
     {"name", ARG_STRING, true, "The group's name, such as enemies."},
     {"remove", ARG_BOOL, false, "True to take the node out of the group."}},
    editor_run_group, nullptr};

const OpSpec op_spec_text = {
    "text",
    "The scene as it would be saved, and whether that differs from what was last saved.",
    false, false, true,
    {},
    editor_run_text, nullptr};

const OpSpec op_spec_select = {
    "select",
    "Picks a node, as clicking it in the scene tree does. It's highlighted in the editor and shown in the inspector. Commands given no path act on it.",
    false, false, false,
    {{"path", ARG_STRING, true, "The node's path, or an empty string to select nothing."}},
    editor_run_select, nullptr};

const OpSpec op_spec_add = {
    "add",
    "Adds a new node, or with scene an instance of another scene file: that scene's whole tree, kept as a reference, so a change to the file shows wherever it's used once the scene is opened again. What an instance brought in is changed in its own file; the instance itself can be moved, renamed, given properties and children. One undo step.",
    true, false, false,
    {{"type", ARG_STRING, false, "The node's type, from classes. Give this or scene."},
     {"scene", ARG_STRING, false, "A scene file to add an instance of, named from the folder of the scene being edited: enemy.qor."},
     {"name", ARG_STRING, false, "Its name. Without it, the type's name or the scene file's, with a number if that's taken."},
     {"parent", ARG_STRING, false, "The path of the node to add it under. Without it, the root."},
     {"index", ARG_INT, false, "Its place among its siblings, from 0. Without it, last."},
     {"props", ARG_OBJECT, false, "Property values to start with, such as {\"position\": [8, 16]}."}},
    editor_run_add, nullptr};

const OpSpec op_spec_remove = {
    "remove",
    "Removes a node and everything under it. One undo step.",
    true, false, false,
    {{"path", ARG_STRING, false, PATH_DOC}},
    editor_run_remove, nullptr};

const OpSpec op_spec_rename = {
    "rename",
    "Changes a node's name, and so its path and the paths of everything under it. One undo step.",
    true, false, false,
    {{"path", ARG_STRING, false, PATH_DOC},
     {"name", ARG_STRING, true, "The new name, unique among its siblings."}},
    editor_run_rename, nullptr};

const OpSpec op_spec_reparent = {
    "reparent",
    "Moves a node under another node, or to another place among its siblings when parent is the one it has. Its properties are kept as they are. One undo step.",
    true, false, false,
    {{"path", ARG_STRING, false, PATH_DOC},
     {"parent", ARG_STRING, true, "The path of the node to put it under."},
     {"index", ARG_INT, false, "Its place among its new siblings, from 0. Without it, last."}},
    editor_run_reparent, nullptr};

const OpSpec op_spec_duplicate = {
    "duplicate",
    "Copies a node and everything under it, as its next sibling. One undo step.",
    true, false, false,
    {{"path", ARG_STRING, false, PATH_DOC},
     {"name", ARG_STRING, false, "The copy's name. Without it, the original's with a number."}},
    editor_run_duplicate, nullptr};

const OpSpec op_spec_set = {
    "set",
    "Changes one property, as typing it into the inspector does, or several at once. Checked against the property's type and range; a refusal changes nothing. One undo step.",
    true, false, false,
    {{"path", ARG_STRING, false, PATH_DOC},
     {"prop", ARG_STRING, false, "The property's name. Give value with it."},
     {"value", ARG_ANY, false, "The new value: a number, true or false, a string, a list such as [8, 16] for a vec2, or \"#rrggbb\" for a colour."},
     {"props", ARG_OBJECT, false, "Instead of prop and value: several, as {\"position\": [8, 16], \"visible\": false}."}},
    editor_run_set, nullptr};

const OpSpec op_spec_new = {
    "new",
    "Starts a new scene with just a root. It has no file until save is given one. Can be undone, which brings the old scene and its file back.",
    true, true, false,
    {{"type", ARG_STRING, false, "The root's type. Without it, Node2D."},
     {"name", ARG_STRING, false, "The root's name. Without it, Main."}},
    editor_run_new, nullptr};

const OpSpec op_spec_open = {
    "open",
    "Opens a scene file in place of this scene. Can be undone, which brings the old scene back.",
    true, true, false,
    {{"file", ARG_STRING, true, "The scene file, such as scenes/main.qor."}},
    editor_run_open, nullptr};

const OpSpec op_spec_save = {
    "save",
    "Writes the scene to its file, or to another one, which it then saves to.",
    false, false, false,
    {{"file", ARG_STRING, false, "Where to write it. Without it, the scene's own file."}},
    editor_run_save, nullptr};

// Registration order; `ops` lists a headless session's commands in it.
static const OpSpec* const EDITOR_OPS[] = {
    &op_spec_ops,      &op_spec_classes,  &op_spec_status, &op_spec_tree,      &op_spec_get,
    &op_spec_find,     &op_spec_group,    &op_spec_text,   &op_spec_changes,   &op_spec_select,
    &op_spec_add,      &op_spec_remove,   &op_spec_rename, &op_spec_reparent,  &op_spec_duplicate,
    &op_spec_set,      &op_spec_batch,    &op_spec_undo,   &op_spec_redo,      &op_spec_new,
    &op_spec_open,     &op_spec_save,     &op_spec_quit,
};

static_assert(sizeof(EDITOR_OPS) / sizeof(EDITOR_OPS[0]) == 23, "the editor has 23 commands");

int32_t editor_op_count(void) { return (int32_t)(sizeof(EDITOR_OPS) / sizeof(EDITOR_OPS[0])); }

const OpSpec* editor_op_at(int32_t index) {
    if (index < 0 || index >= editor_op_count()) return nullptr;
    return EDITOR_OPS[index];
}

const OpSpec* editor_op_find(const char* name) {
    if (!name) return nullptr;
    for (int32_t i = 0; i < editor_op_count(); i++)
        if (text_same(EDITOR_OPS[i]->name, name)) return EDITOR_OPS[i];
    return nullptr;
}
