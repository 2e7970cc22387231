// Instances of other scene files: naming, finding and parsing the file
// (once per read, through the read's cache), cycles and nesting, and turning
// the tree read from it into an instance node. Reading that tree is the
// reader's own work (scene_read.cpp).
#include "scene/scene_internal.h"

#include <string.h>

#include "core/files.h"

char* scene_instance_path(const char* folder, const char* scene) {
    return (folder && folder[0]) ? text_printf("%s/%s", folder, scene) : text_dup(scene);
}

uint64_t scene_text_weight(const char* text, size_t length) {
    uint64_t blanks = 0;
    for (size_t i = 0; i < length; i++) {
        unsigned char c = (unsigned char)text[i];
        blanks += (c == ' ') | (c == '\n') | (c == '\r') | (c == '\t');
    }
    return length - blanks;
}

char* scene_file_read(const char* file, size_t* out_length, char** out_error) {
    size_t length = 0;
    char* text = file_read_regular(file, SCENE_FILE_READ_LIMIT, &length, out_error);
    if (text && length > SCENE_FILE_LIMIT && scene_text_weight(text, length) > SCENE_FILE_LIMIT) {
        mem_release(text);
        if (out_error) *out_error = text_printf("can't read %s: larger than the limit of %d MiB, not counting blanks",
                                                file ? file : "", (int)(SCENE_FILE_LIMIT >> 20));
        return nullptr;
    }
    if (text && out_length) *out_length = length;
    return text;
}

// --- The read's cache ------------------------------------------------------------

static JsonValue* scene_cache_find(const SceneFileCache* cache, const char* identity) {
    for (int32_t i = 0; cache && i < cache->count; i++) {
        if (strcmp(cache->identities[i], identity) == 0) return cache->docs[i];
    }
    return nullptr;
}

// The identity of a file the read has parsed, by the name it was first read
// by: every instance of it after the first is then found without asking
// the system about the file again.
static const char* scene_cache_identity_of(const SceneFileCache* cache, const char* full) {
    for (int32_t i = 0; cache && i < cache->count; i++) {
        if (strcmp(cache->names[i], full) == 0) return cache->identities[i];
    }
    return nullptr;
}

static void scene_cache_add(SceneFileCache* cache, const char* identity, const char* full, JsonValue* doc) {
    if (cache->count == cache->capacity) {  // names, identities, docs and counts grow together
        cache->capacity = mem_grow_capacity(cache->capacity, cache->count + 1);
        cache->names = (char**)mem_resize(cache->names, (size_t)cache->capacity * sizeof(char*));
        cache->identities = (char**)mem_resize(cache->identities, (size_t)cache->capacity * sizeof(char*));
        cache->docs = (JsonValue**)mem_resize(cache->docs, (size_t)cache->capacity * sizeof(JsonValue*));
        cache->nodes = (int64_t*)mem_resize(cache->nodes, (size_t)cache->capacity * sizeof(int64_t));
    }
    cache->names[cache->count] = text_dup(full);
    cache->identities[cache->count] = text_dup(identity);
    cache->docs[cache->count] = doc;
    cache->nodes[cache->count] = -1;
    cache->count++;
}

int64_t* scene_cache_nodes(SceneFileCache* cache, const JsonValue* doc) {
    for (int32_t i = 0; cache && i < cache->count; i++) {
        if (cache->docs[i] == doc) return &cache->nodes[i];
    }
    return nullptr;
}

void scene_cache_free(SceneFileCache* cache) {
    for (int32_t i = 0; i < cache->count; i++) {
        mem_release(cache->names[i]);
        mem_release(cache->identities[i]);
        json_free(cache->docs[i]);
    }
    mem_release(cache->names);
    mem_release(cache->identities);
    mem_release(cache->docs);
    mem_release(cache->nodes);
    *cache = {};
}

// --- Finding and parsing the file ---------------------------------------------------

// The parsed text of the instanced file, or absent with the refusal filled
// for the instance node at `at`. Parsed texts stay in the read's cache
// (`owned` false); one that can't be cached is the file's to free.
static JsonValue* scene_instance_doc(const char* scene, SceneInstanceFile* file, bool exists, bool regular,
                                     const SceneLoad* load, const ScenePath* at, Refusal* refusal) {
    file->owned = false;
    JsonValue* doc = exists ? scene_cache_find(load->files, file->identity) : nullptr;
    if (doc) return doc;
    size_t length = 0;
    char* error = nullptr;
    char* text = nullptr;
    // A folder or a device (a pipe, /dev/zero) is no scene, and reading
    // one could wait or grow for ever; the read refuses those too, at the
    // open, should the file have been swapped since it was looked at.
    if (exists && !regular) error = text_printf("can't open %s: not a regular file", file->full);
    else text = scene_file_read(file->full, &length, &error);
    char* path = nullptr;
    if (!text) {
        path = scene_path_text(at);
        scene_refuse_at(refusal, at, "Scene files are named from the folder of the scene that uses them.",
                        "%s is an instance of the scene %s, which can't be read: %s", path, scene,
                        error ? error : "");
    } else {
        doc = json_parse(text, length, &error);
        if (!doc) {
            path = scene_path_text(at);
            scene_refuse_at(refusal, at, nullptr, "%s is an instance of the scene %s, which isn't JSON. At %s.", path,
                            scene, error ? error : "");
        } else if (exists && load->files) {
            scene_cache_add(load->files, file->identity, file->full, doc);
        } else {
            file->owned = true;  // read once only
        }
    }
    mem_release(path);
    mem_release(text);
    mem_release(error);
    return doc;
}

bool scene_instance_open(const char* scene, const SceneLoad* load, const ScenePath* at, Refusal* refusal,
                         SceneInstanceFile* file) {
    *file = {};
    file->full = scene_instance_path(load->folder, scene);
    file->folder = path_folder_of(file->full);
    // Files are compared by what they lead to, so "a/../x.qor" is "x.qor" at
    // once instead of after the nesting limit.
    const char* known = scene_cache_identity_of(load->files, file->full);
    bool regular = known != nullptr;  // only regular files are parsed
    file->identity = known ? text_dup(known) : file_identity(file->full, &regular);
    bool exists = file->identity != nullptr;
    if (!exists) {
        char* plain = path_normalise(file->full);
        file->identity = text_printf("name %s", plain);
        mem_release(plain);
    }
    for (int32_t i = 0; i < load->chain_count; i++) {
        if (strcmp(load->chain[i], file->identity) == 0)
            return scene_refuse_at(refusal, at, "Take the instance out of one of them.",
                                   "The scene %s ends up inside itself.", scene);
    }
    if (load->chain_count >= SCENE_MAX_NESTING)
        return scene_refuse_at(refusal, at, nullptr, "Scenes are inside scenes more than %d deep here.",
                               SCENE_MAX_NESTING);
    file->doc = scene_instance_doc(scene, file, exists, regular, load, at, refusal);
    return file->doc != nullptr;
}

void scene_instance_close(SceneInstanceFile* file) {
    if (file->owned) json_free(file->doc);
    mem_release(file->folder);
    mem_release(file->identity);
    mem_release(file->full);
    *file = {};
}

// --- The instance node ---------------------------------------------------------------

void scene_instance_blame(Refusal* refusal, const char* scene, const ScenePath* at) {
    // Named once, from the innermost file; the path is the instance node here.
    if (scene && refusal->message && strncmp(refusal->message, "In the scene ", 13) != 0) {
        bool has_path = refusal->path != nullptr;
        char* message = text_printf("In the scene %s%s%s: %s", scene, has_path ? ", at " : "",
                                    has_path ? refusal->path : "", refusal->message);
        mem_release(refusal->message);
        refusal->message = message;
    }
    mem_release(refusal->path);
    refusal->path = scene_path_text(at);
}

void scene_instance_adopt(SceneNode* node, const char* scene, const char* name) {
    node_mark_inherited(node);
    mem_release(node->name);
    node->name = text_dup(name);
    node->inherited = 0;
    mem_release(node->scene);
    node->scene = text_dup(scene);
    PropValue* base = node->base_values;
    if (!base) base = (PropValue*)mem_zalloc((size_t)node->type->prop_count * sizeof(PropValue));
    for (int32_t k = 0; k < node->type->prop_count; k++) {
        prop_value_free(&base[k]);
        base[k] = prop_value_copy(node_value(node, k));
    }
    node->base_values = base;
    node->base_group_count = node->group_count;
    node_touch(node);
}
