// Pieces the scene file writer, reader and instance loader share; not for use
// outside scene/. The reader (scene_read.cpp) stands on the instance loader
// (scene_instance.cpp), never the other way round: reading an instance's
// tree is the reader's own recursion.
#pragma once
#include <stdarg.h>
#include <stdint.h>

#include "core/memory.h"
#include "core/refusal.h"
#include "json/json.h"
#include "scene/scene_file.h"

// The first member of every scene text.
constexpr char k_scene_format[] = "qor.scene/1";

// --- Where a refusal stands ----------------------------------------------------

// Where a node stands, for messages: the names from the root of the file
// being read, innermost last. The text is only made when a message needs it.
struct ScenePath {
    const ScenePath* parent;
    const char* name;
};

inline char* scene_path_text(const ScenePath* at) { return node_join_names(at); }

// Fills the refusal with code "bad_scene" and the path of `at`; gives false.
inline bool scene_refuse_at(Refusal* refusal, const ScenePath* at, const char* fix, const char* fmt, ...)
    QOR_PRINTF(4, 5);
inline bool scene_refuse_at(Refusal* refusal, const ScenePath* at, const char* fix, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    char* message = text_vprintf(fmt, args);
    va_end(args);
    char* path = scene_path_text(at);
    refusal_set(refusal, "bad_scene", path, fix, "%s", message);
    mem_release(path);
    mem_release(message);
    return false;
}

// --- One read ------------------------------------------------------------------

// Instance files already read during one read of a scene, by identity, so a
// scene with fifty of the same enemy reads and parses that file once.
struct SceneFileCache {
    char** names;       // the name each was first read by
    char** identities;
    JsonValue** docs;
    int64_t* nodes;     // the nodes each stands for, its instances' included; -1 until counted
    int32_t count, capacity;
};

void scene_cache_free(SceneFileCache* cache);
// The count of nodes kept for the cached file parsed as `doc`, or absent
// when that file isn't in the cache.
int64_t* scene_cache_nodes(SceneFileCache* cache, const JsonValue* doc);

// What one read of the file form has built so far, against the limits of a
// scene (scene_file.h). One for the whole read, so a file instanced ten
// times in each of ten instances counts a hundred times. Nodes are counted
// from the parsed files before any is made, and both nodes and texts as
// each node is made, never once everything is.
struct SceneTally {
    int64_t nodes;
    int64_t text;          // names, text values and groups, as scene_text_cost weighs them
    const char* file;      // the scene file read, for the refusal; absent when not known
    const char* instance;  // for add: the new instance node's name,
    const char* scene;     //   and its scene file as written
    uint8_t over;          // 1 once past a limit: the refusal is then the whole scene's
};

// The context of one read, passed down the recursion.
struct SceneLoad {
    const char* folder;                   // the file's folder; instances are named from it
    uint8_t snapshot;                     // 1 when reading the snapshot form
    const char* chain[SCENE_MAX_NESTING]; // the instance files being read, outermost first, as
                                          // file_identity (or the tidied name) gives them
    int32_t chain_count;
    SceneFileCache* files;                // instance files this read has parsed, by identity
    uint8_t consume;                      // 1 when the JSON tree being read is this read's alone:
                                          // its texts are taken over and each node's part freed once read
    SceneTally* tally;                    // the file form's count against the limits; absent for a
                                          // snapshot, which is the session's own and must read back
};

// --- Instances (scene_instance.cpp) ----------------------------------------------

// An instanced file found and parsed, ready for its tree to be read.
struct SceneInstanceFile {
    char* full;       // the name it is read by (scene_instance_path)
    char* identity;   // file_identity, or "name <tidied name>" when there is no such file
    char* folder;     // its own instances are named from here
    JsonValue* doc;   // its parsed text: the read's cache keeps it unless `owned`
    bool owned;
};

// Finds the file `scene` names (as written in the using file) for the
// instance node at `at`, refuses a cycle or nesting too deep, and parses it
// (or takes it from the read's cache). False with the refusal filled; the
// file is closed with scene_instance_close either way.
bool scene_instance_open(const char* scene, const SceneLoad* load, const ScenePath* at, Refusal* refusal,
                         SceneInstanceFile* file);
void scene_instance_close(SceneInstanceFile* file);
// Turns a refusal from inside the instanced file into one about the
// instance node at `at`: the file named once (from the innermost), the path
// the instance node's. With `scene` absent only the path moves: the message
// already speaks for the whole scene.
void scene_instance_blame(Refusal* refusal, const char* scene, const ScenePath* at);
// Makes the tree read from the instanced file `scene` the instance node
// called `name`: everything below it inherited, its values and groups as
// read kept as the base its edits are told against.
void scene_instance_adopt(SceneNode* node, const char* scene, const char* name);

// --- Counting without parsing (scene_read.cpp) ---------------------------------

// The nodes a scene file's text holds itself, from one pass over its bytes
// without building any value: the root and every object in a node's
// "children", less those naming an instance (what an instance brings in is
// counted once its file is parsed). Never more than the parsed file's
// count, so a text past the limit can be refused before it is parsed. Stops
// counting past `room`; -1 when the text is cut short or nested too deeply
// to tell (the parser then says why).
int64_t scene_count_text_nodes(const char* text, size_t length, int64_t room);

// --- Writing (scene_write.cpp) -------------------------------------------------

// A node's own part in the snapshot form (its brace and every member before
// its children) as written at `level`: a new text, its length in *out_length.
char* scene_write_own_part(const SceneNode* node, int32_t level, size_t* out_length);
