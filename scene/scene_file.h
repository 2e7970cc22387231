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

// The most a scene file may hold: 256 MiB, not counting blanks. A
// hand-made scene is a few kilobytes and a generated one with a million
// nodes some 100 MB; past this the tree, its undo snapshots and the texts
// compared on every edit would take gigabytes. Blanks make no values, and
// the file form indents: a million nodes as save writes them take some
// 300 MB, most of it blanks, and must open again. A file is read whole up
// to SCENE_FILE_READ_LIMIT; a larger (or endless) one is refused before.
#define SCENE_FILE_LIMIT ((uint64_t)256 << 20)
#define SCENE_FILE_READ_LIMIT ((uint64_t)1 << 30)

// Bytes of `text` that aren't blanks (space, tab, line feed, return): what
// SCENE_FILE_LIMIT counts.
uint64_t scene_text_weight(const char* text, size_t length);

// The most one scene may hold, counting every node its instances bring in:
// a million nodes, and 256 MiB of names, text values and groups. A game
// scene has thousands of nodes; a generated one of a million takes some
// 600 MB (1.4 KB a node for the types with the most properties), a few
// seconds to build and a 200 MB snapshot at every edit. A kilobyte of files
// instancing each other ten times over would stand for a hundred million
// nodes and run the machine out of memory; such a scene is refused, from
// the count of its parsed files, before any node is made. Texts are bounded
// too, since a node instanced a million times copies its texts as often.
enum {
    SCENE_MAX_NODES = 1000000,
};
#define SCENE_TEXT_LIMIT ((int64_t)256 << 20)

// A scene file's text, read whole: a new text with its length, or absent
// with a new error text naming the file ("can't open ...", "can't read ...:
// larger than the limit of 1024 MiB", or "... 256 MiB, not counting
// blanks"). Only a regular file is read, and never more than the read
// limit, so a pipe or a device can't hold the reader.
char* scene_file_read(const char* file, size_t* out_length, char** out_error);

// New texts the caller owns, written indented and ended by one line break.
// The writer remembers the length of its last text of each form (per
// thread) to size the next one's buffer; no byte depends on it.
char* scene_write_file_form(const SceneNode* root);
char* scene_write_snapshot(const SceneNode* root);
// True when the two forms of the tree are the same text: only an instance's
// root and what came in with one are written differently in each. False for
// an absent root.
bool scene_forms_same(const SceneNode* root);
// True when the tree's snapshot is exactly `snapshot`; compares while writing,
// so nothing the size of the scene is allocated.
bool scene_snapshot_matches(const SceneNode* root, const char* snapshot);

// A new tree the caller owns (node_free), or absent with the refusal filled
// (code "bad_scene" or "bad_name", the path of the node concerned). Instances
// are read from files named relative to `folder` (absent: the current folder).
// A scene past SCENE_MAX_NODES or SCENE_TEXT_LIMIT is refused (code
// "bad_scene"); a snapshot, the session's own, has no such limits.
SceneNode* scene_read(const char* text, size_t length, const char* folder, Refusal* refusal);
// The same for the text of the scene file `file`: its instances are named
// from the file's folder, and a refusal for its size names the file.
SceneNode* scene_read_named(const char* text, size_t length, const char* file, Refusal* refusal);
// The same for the snapshot form: no folder, no files read.
SceneNode* scene_read_snapshot(const char* text, size_t length, Refusal* refusal);

// --- A snapshot brought up to date at one node's place -----------------------
// An edit of one node's own fields (values, name, groups) changes only that
// node's part of the snapshot: these patch the text, or read that part into
// the tree, in place of writing or reading the whole scene. Each gives
// absent where it can't tell, and the caller does the whole work instead.

// Where `node`'s own part stands in `text` (of `length` bytes), a snapshot
// of its tree as it is or was before the node's own fields changed:
// [*out_at, *out_end). False when it isn't found.
bool scene_snapshot_find_own(const char* text, size_t length, const SceneNode* node, size_t* out_at,
                             size_t* out_end);
// The node's own part as its tree's snapshot has it at its place: a new text,
// its length in *out_length.
char* scene_snapshot_write_own(const SceneNode* node, size_t* out_length);
// `text` being the snapshot of the tree under `root`, and the other snapshot
// `text` with the bytes between its first `head` and last `tail` replaced by
// `middle`: when the two differ only inside one node's own part, and that
// node is no instance and none's part, reads that part of the other into the
// node, so the tree's snapshot is the other, and gives the node. Otherwise
// absent, the tree untouched.
SceneNode* scene_snapshot_apply_own(SceneNode* root, const char* text, size_t length, size_t head,
                                    const char* middle, size_t middle_n, size_t tail);
// A new instance root for `add`, owned by the caller: the tree of the scene
// file `scene` (named from `folder`), marked inherited below the root, its
// root renamed `name`. `name` also stands as the path in messages. What the
// scene `into` (absent: none) already holds counts towards the limits, which
// apply to the scene the instance is added to.
SceneNode* scene_load_instance(const char* scene, const char* folder, const char* name,
                               const SceneNode* into, Refusal* refusal);
// A new text: the name the instanced file `scene` is read by from a scene
// file in `folder`: the two joined by "/", or `scene` itself when the folder
// is absent or empty (the current folder).
char* scene_instance_path(const char* folder, const char* scene);
// True when scene_write_file_form of the root differs from the saved text.
bool scene_unsaved(const SceneNode* root, const char* saved_text);
// Instance cycles are told by file_identity (core/files.h): two names lead
// to the same file when their identities are equal; a missing file is told
// by its path_normalise form.
