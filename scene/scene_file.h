// Scene files in the format "qor.scene/1": the file form (instances stored by
// name and differences only) and the self-contained snapshot form the undo
// stack keeps, their writer (scene_write.cpp) and their reader
// (scene_read.cpp), and instances of other files (scene_instance.cpp).
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "core/refusal.h"
#include "scene/scene.h"

enum {
    SCENE_MAX_NESTING = 16,   // instance files below the one being read
};

// The most a scene file may hold: 256 MiB. A hand-made scene is a few
// kilobytes and a generated one with a million nodes some 100 MB; past
// this the tree, its undo snapshots and the texts compared on every edit
// would take gigabytes, so a larger (or endless) file is refused before
// it is read whole.
#define SCENE_FILE_LIMIT ((uint64_t)256 << 20)

// A scene file's text, read whole: a new text with its length, or absent
// with a new error text naming the file ("can't open ...", "can't read ...:
// larger than the limit of 256 MiB"). Only a regular file is read, and
// never more than the limit, so a pipe or a device can't hold the reader.
char* scene_file_read(const char* file, size_t* out_length, char** out_error);

// New texts the caller owns, written indented and ended by one line break.
// The writer remembers the length of its last text of each form (per
// thread) to size the next one's buffer; no byte depends on it.
char* scene_write_file_form(const SceneNode* root);
char* scene_write_snapshot(const SceneNode* root);
// True when the tree's snapshot is exactly `snapshot`; compares while writing,
// so nothing the size of the scene is allocated.
bool scene_snapshot_matches(const SceneNode* root, const char* snapshot);

// A new tree the caller owns (node_free), or absent with the refusal filled
// (code "bad_scene" or "bad_name", the path of the node concerned). Instances
// are read from files named relative to `folder` (absent: the current folder).
SceneNode* scene_read(const char* text, size_t length, const char* folder, Refusal* refusal);
// The same for the snapshot form: no folder, no files read.
SceneNode* scene_read_snapshot(const char* text, size_t length, Refusal* refusal);
// A new instance root for `add`, owned by the caller: the tree of the scene
// file `scene` (named from `folder`), marked inherited below the root, its
// root renamed `name`. `name` also stands as the path in messages.
SceneNode* scene_load_instance(const char* scene, const char* folder, const char* name,
                               Refusal* refusal);
// A new text: the name the instanced file `scene` is read by from a scene
// file in `folder`: the two joined by "/", or `scene` itself when the folder
// is absent or empty (the current folder).
char* scene_instance_path(const char* folder, const char* scene);
// True when scene_write_file_form of the root differs from the saved text.
bool scene_unsaved(const SceneNode* root, const char* saved_text);
// Instance cycles are told by file_identity (core/files.h): two names lead
// to the same file when their identities are equal; a missing file is told
// by its path_normalise form.
