// Scene files: the file form and the snapshot form, their writer and reader,
// and instances of other scene files read each time the using scene is read.
#include "scene/scene_file.h"

#include <math.h>
#include <stdarg.h>
#include <stdint.h>
#include <string.h>

#include "core/files.h"

static const char* k_format = "qor.scene/1";

// --- Writing ---------------------------------------------------------------
//
// The text is written straight into one buffer in the indented JSON form
// (two blanks a level, lists of scalars on one line), numbers and escaped
// strings going through the JSON writer's own steps, so it is exactly what
// writing the same tree of JsonValues would give, without building that tree
// first. Small pieces gather in a chunk on the stack and reach the buffer in
// large appends.

struct SceneOut {
    StrBuf buf;
    char* p;  // the chunk's first free byte
    // When set, the text is compared with this one instead of kept, so
    // "did it change" costs no second copy of a large scene.
    const char* expect;
    size_t expect_length;
    size_t matched;
    bool differs;
    char chunk[8192];
};

static void scene_emit(SceneOut* o, const char* bytes, size_t n) {
    if (!o->expect) {
        strbuf_append_bytes(&o->buf, bytes, n);
        return;
    }
    if (o->differs) return;
    if (n > o->expect_length - o->matched || memcmp(o->expect + o->matched, bytes, n) != 0) {
        o->differs = true;
        return;
    }
    o->matched += n;
}

static void scene_flush(SceneOut* o) {
    if (o->p > o->chunk) scene_emit(o, o->chunk, (size_t)(o->p - o->chunk));
    o->p = o->chunk;
}

// Room for `n` more bytes in the chunk; `n` is small beside its size.
static inline char* scene_room(SceneOut* o, size_t n) {
    if ((size_t)(o->chunk + sizeof o->chunk - o->p) < n) scene_flush(o);
    return o->p;
}

static inline void scene_put(SceneOut* o, const char* s, size_t n) {
    if (n > sizeof o->chunk / 2) {
        scene_flush(o);
        scene_emit(o, s, n);
        return;
    }
    memcpy(scene_room(o, n), s, n);
    o->p += n;
}

static inline void scene_put_char(SceneOut* o, char c) {
    *scene_room(o, 1) = c;
    o->p++;
}

// A line break and the indent of `level`.
static void scene_put_line(SceneOut* o, int32_t level) {
    static const char line[] = "\n                                                                ";
    const size_t most = sizeof line - 2;  // blanks in one piece
    size_t n = (size_t)level * 2;
    size_t k = n < most ? n : most;
    scene_put(o, line, 1 + k);
    for (n -= k; n > 0; n -= k) {
        k = n < most ? n : most;
        scene_put(o, line + 1, k);
    }
}

// A JSON string. A text with nothing to escape is copied as it is; any other
// goes through the JSON writer, so escapes are always exactly its own.
static void scene_put_string(SceneOut* o, const char* text) {
    if (!text) text = "";
    size_t n = 0;
    for (;; n++) {
        unsigned char c = (unsigned char)text[n];
        if (c == 0) break;
        if (c == '"' || c == '\\' || c < 0x20) {
            scene_flush(o);
            JsonValue v = {};
            v.kind = JSON_STRING;
            v.text = const_cast<char*>(text);
            if (!o->expect) {
                json_write_into(&o->buf, &v);
            } else {
                StrBuf escaped = {};
                json_write_into(&escaped, &v);
                scene_emit(o, escaped.data, (size_t)escaped.length);
                strbuf_release(&escaped);
            }
            return;
        }
    }
    scene_put_char(o, '"');
    scene_put(o, text, n);
    scene_put_char(o, '"');
}

static void scene_put_number(SceneOut* o, double number) {
    char* at = scene_room(o, 48);
    o->p += json_format_number(at, number);
}

// Starts a member of an object whose members stand at `level`: the comma
// before every member but the first, the line break, the indent and the key.
static void scene_put_key(SceneOut* o, int32_t level, bool* first, const char* key) {
    if (!*first) scene_put_char(o, ',');
    *first = false;
    scene_put_line(o, level);
    scene_put_char(o, '"');
    scene_put(o, key, strlen(key));  // keys and property names are plain ASCII words
    scene_put(o, "\": ", 3);
}

// The next item of a list or object that stands on lines of its own, as the
// member `key` at `level`: before the first item the key and the bracket
// that opens it, before the others a comma; then the item's line.
static void scene_put_item(SceneOut* o, int32_t level, bool* first, bool* open, const char* key, char bracket) {
    if (!*open) {
        scene_put_key(o, level, first, key);
        scene_put_char(o, bracket);
        *open = true;
    } else {
        scene_put_char(o, ',');
    }
    scene_put_line(o, level + 1);
}

// Closes what scene_put_item opened, if it opened anything.
static void scene_put_close(SceneOut* o, int32_t level, bool open, char bracket) {
    if (!open) return;
    scene_put_line(o, level);
    scene_put_char(o, bracket);
}

// A property value in its output form; lists are lists of numbers, on one line.
static void scene_put_value(SceneOut* o, const PropValue* value) {
    switch (value->type) {
    case PROP_BOOL:
        if (value->truth) scene_put(o, "true", 4);
        else scene_put(o, "false", 5);
        return;
    case PROP_INT: scene_put_number(o, (double)value->whole); return;
    case PROP_FLOAT: scene_put_number(o, json_number_from_float(value->xyzw[0])); return;
    case PROP_STRING: scene_put_string(o, value->text); return;
    case PROP_VEC2:
    case PROP_VEC3:
    case PROP_COLOR: break;
    default: scene_put(o, "null", 4); return;
    }
    char hex[10];
    if (value->type == PROP_COLOR && prop_color_text(value->xyzw, hex)) {
        scene_put_char(o, '"');
        scene_put(o, hex, strlen(hex));
        scene_put_char(o, '"');
        return;
    }
    int32_t n = prop_type_components(value->type);
    scene_put_char(o, '[');
    for (int32_t i = 0; i < n; i++) {
        if (i > 0) scene_put(o, ", ", 2);
        scene_put_number(o, json_number_from_float(value->xyzw[i]));
    }
    scene_put_char(o, ']');
}

// The values that differ from the reference, as the member `key` of a node
// whose members stand at `level`; nothing when none differ.
static void scene_put_props(SceneOut* o, int32_t level, bool* first, const char* key, const SceneNode* node,
                            const PropValue* values, const PropValue* reference) {
    const NodeClass* type = node->type;
    bool open = false;
    for (int32_t k = 0; k < type->prop_count; k++) {
        const PropValue* ref = reference ? &reference[k] : &type->props[k]->initial;
        if (prop_value_equal(&values[k], ref)) continue;
        scene_put_item(o, level, first, &open, key, '{');
        scene_put_char(o, '"');
        scene_put(o, type->props[k]->name, strlen(type->props[k]->name));
        scene_put(o, "\": ", 3);
        scene_put_value(o, &values[k]);
    }
    scene_put_close(o, level, open, '}');
}

// A node object opened at `level` (its members one level in).
static void scene_put_node(SceneOut* o, const SceneNode* node, int32_t level, bool snapshot) {
    bool instance = node->scene != nullptr;
    bool first = true;
    int32_t in = level + 1;
    scene_put_char(o, '{');
    scene_put_key(o, in, &first, "name");
    scene_put_string(o, node->name);
    if (snapshot || !instance) {
        scene_put_key(o, in, &first, "type");
        scene_put_string(o, node->type->name);
    } else {
        scene_put_key(o, in, &first, "scene");
        scene_put_string(o, node->scene);
    }
    const PropValue* reference = (!snapshot && instance) ? node->base_values : nullptr;
    scene_put_props(o, in, &first, "props", node, node->values, reference);
    int32_t first_group = (!snapshot && instance) ? node->base_group_count : 0;
    if (first_group < 0) first_group = 0;
    if (first_group < node->group_count) {
        scene_put_key(o, in, &first, "groups");
        scene_put_char(o, '[');
        for (int32_t i = first_group; i < node->group_count; i++) {
            if (i > first_group) scene_put(o, ", ", 2);
            scene_put_string(o, node->groups[i]);
        }
        scene_put_char(o, ']');
    }
    if (snapshot && instance) {
        scene_put_key(o, in, &first, "scene");
        scene_put_string(o, node->scene);
        if (node->base_values) scene_put_props(o, in, &first, "base", node, node->base_values, nullptr);
        if (node->base_group_count != 0) {
            scene_put_key(o, in, &first, "base_groups");
            scene_put_number(o, node->base_group_count);
        }
    }
    if (snapshot && node->inherited) {
        scene_put_key(o, in, &first, "inherited");
        scene_put(o, "true", 4);
    }
    bool open = false;
    for (int32_t i = 0; i < node->child_count; i++) {
        const SceneNode* child = node->children[i];
        // An instance brings its own tree each time it's read; only the file form leaves it out.
        if (!snapshot && child->inherited) continue;
        scene_put_item(o, in, &first, &open, "children", '[');
        scene_put_node(o, child, in + 1, snapshot);
    }
    scene_put_close(o, in, open, ']');
    scene_put_line(o, level);
    scene_put_char(o, '}');
}

// The length of the last text of each form: the next one of the same scene
// is about as long, so its buffer is made that size at once instead of
// growing step by step.
static size_t s_scene_last_length[2];

// Ready to write; `expect` (absent to keep the text) is what to compare with.
// Only the fields are set: the chunk needs no clearing.
static void scene_out_start(SceneOut* o, const char* expect) {
    o->buf = StrBuf{};
    o->p = o->chunk;
    o->expect = expect;
    o->expect_length = expect ? strlen(expect) : 0;
    o->matched = 0;
    o->differs = false;
}

static void scene_write_into(SceneOut* o, const SceneNode* root, bool snapshot) {
    scene_put(o, "{\n  \"format\": ", 14);
    scene_put_string(o, k_format);
    scene_put(o, ",\n  \"root\": ", 12);
    scene_put_node(o, root, 1, snapshot);
    scene_put(o, "\n}\n", 3);
    scene_flush(o);
}

// True when writing the tree in that form gives exactly `text`.
static bool scene_write_matches(const SceneNode* root, bool snapshot, const char* text) {
    if (!root || !text) return false;
    SceneOut o;
    scene_out_start(&o, text);
    scene_write_into(&o, root, snapshot);
    return !o.differs && o.matched == o.expect_length;
}

static char* scene_write(const SceneNode* root, bool snapshot) {
    if (!root) return nullptr;
    SceneOut o;
    scene_out_start(&o, nullptr);
    size_t* last = &s_scene_last_length[snapshot ? 1 : 0];
    if (*last > 0) {
        size_t guess = *last + *last / 16 + 256;
        o.buf.data = (char*)mem_resize(nullptr, guess);
        o.buf.data[0] = 0;
        o.buf.capacity = guess;
    }
    scene_write_into(&o, root, snapshot);
    *last = (size_t)o.buf.length;
    // A guess from a larger scene leaves room the text doesn't need.
    if (o.buf.capacity > o.buf.length + o.buf.length / 8 + 4096) {
        o.buf.data = (char*)mem_resize(o.buf.data, (size_t)o.buf.length + 1);
        o.buf.capacity = o.buf.length + 1;
    }
    return strbuf_take(&o.buf);
}

char* scene_write_file_form(const SceneNode* root) { return scene_write(root, false); }
char* scene_write_snapshot(const SceneNode* root) { return scene_write(root, true); }

bool scene_unsaved(const SceneNode* root, const char* saved_text) {
    return !scene_write_matches(root, false, saved_text);
}

bool scene_snapshot_matches(const SceneNode* root, const char* snapshot) {
    return scene_write_matches(root, true, snapshot);
}

char* scene_folder_of(const char* file) {
    if (!file) return nullptr;
    const char* slash = strrchr(file, '/');
    const char* back = strrchr(file, '\\');
    const char* cut = (back && (!slash || back > slash)) ? back : slash;
    if (!cut) return nullptr;
    return text_dup_n(file, (size_t)(cut - file));
}

char* scene_instance_path(const char* folder, const char* scene) {
    return (folder && folder[0]) ? text_printf("%s/%s", folder, scene) : text_dup(scene);
}

char* scene_path_normalise(const char* path) {
    if (!path) return nullptr;
    bool absolute = path[0] == '/' || path[0] == '\\';
    size_t length = strlen(path);
    // Segments are kept as (start, length) pairs into the given text.
    size_t* starts = (size_t*)mem_zalloc((length / 2 + 2) * sizeof(size_t));
    size_t* lengths = (size_t*)mem_zalloc((length / 2 + 2) * sizeof(size_t));
    int32_t count = 0;
    size_t i = 0;
    while (i < length) {
        while (i < length && (path[i] == '/' || path[i] == '\\')) i++;
        size_t start = i;
        while (i < length && path[i] != '/' && path[i] != '\\') i++;
        size_t n = i - start;
        if (n == 0 || (n == 1 && path[start] == '.')) continue;
        bool up = n == 2 && path[start] == '.' && path[start + 1] == '.';
        if (up) {
            bool previous_is_up = count > 0 && lengths[count - 1] == 2 && path[starts[count - 1]] == '.' &&
                                  path[starts[count - 1] + 1] == '.';
            if (count > 0 && !previous_is_up) { count--; continue; }
            if (absolute) continue;  // nothing is above the top
        }
        starts[count] = start;
        lengths[count] = n;
        count++;
    }
    StrBuf buf = {};
    if (absolute) strbuf_append_char(&buf, '/');
    for (int32_t k = 0; k < count; k++) {
        if (k > 0) strbuf_append_char(&buf, '/');
        strbuf_append_bytes(&buf, path + starts[k], lengths[k]);
    }
    if (buf.length == 0) strbuf_append_char(&buf, '.');
    mem_release(starts);
    mem_release(lengths);
    return strbuf_take(&buf);
}

// --- Reading -------------------------------------------------------------------

// Where a node stands, for messages: the names from the root of the file
// being read. The text is only made when a message needs it.
struct ScenePath {
    const ScenePath* parent;
    const char* name;
};

static char* scene_path_text(const ScenePath* at) { return node_join_names(at); }

// Before a node's name is known: "root", or its place among its siblings.
static char* scene_place_text(const ScenePath* parent, int32_t index) {
    if (!parent) return text_dup("root");
    char* up = scene_path_text(parent);
    char* text = text_printf("%s/[%d]", up, index);
    mem_release(up);
    return text;
}

// Fills the refusal with code "bad_scene" and the path of `at`; gives false.
static bool scene_refuse_at(Refusal* refusal, const ScenePath* at, const char* fix, const char* fmt, ...)
    QOR_PRINTF(4, 5);
static bool scene_refuse_at(Refusal* refusal, const ScenePath* at, const char* fix, const char* fmt, ...) {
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

// Instance files already read during one read of a scene, by identity, so a
// scene with fifty of the same enemy reads and parses that file once.
struct SceneFileCache {
    char** identities;
    JsonValue** docs;
    int32_t count, capacity;
};

// The context of one read, passed down the recursion.
struct SceneLoad {
    const char* folder;                   // the file's folder; instances are named from it
    uint8_t snapshot;                     // 1 when reading the snapshot form
    const char* chain[SCENE_MAX_NESTING]; // the instance files being read, outermost first, as
                                          // scene_file_identity (or the tidied name) gives them
    int32_t chain_count;
    SceneFileCache* files;                // instance files this read has parsed, by identity
    uint8_t consume;                      // 1 when the JSON tree being read is this read's alone:
                                          // its texts are taken over and each node's part freed once read
};

static JsonValue* scene_cache_find(const SceneFileCache* cache, const char* identity) {
    for (int32_t i = 0; cache && i < cache->count; i++) {
        if (strcmp(cache->identities[i], identity) == 0) return cache->docs[i];
    }
    return nullptr;
}

static void scene_cache_add(SceneFileCache* cache, const char* identity, JsonValue* doc) {
    if (cache->count == cache->capacity) {  // identities and docs grow together
        cache->capacity = mem_grow_capacity(cache->capacity, cache->count + 1);
        cache->identities = (char**)mem_resize(cache->identities, (size_t)cache->capacity * sizeof(char*));
        cache->docs = (JsonValue**)mem_resize(cache->docs, (size_t)cache->capacity * sizeof(JsonValue*));
    }
    cache->identities[cache->count] = text_dup(identity);
    cache->docs[cache->count] = doc;
    cache->count++;
}

static void scene_cache_free(SceneFileCache* cache) {
    for (int32_t i = 0; i < cache->count; i++) {
        mem_release(cache->identities[i]);
        json_free(cache->docs[i]);
    }
    mem_release(cache->identities);
    mem_release(cache->docs);
    *cache = {};
}

// A string member's text for the tree being built: moved out of the JSON
// value when the read consumes its tree, else copied.
static char* scene_text_of(JsonValue* value, const SceneLoad* load) {
    if (load->consume && value->text) {
        char* text = value->text;
        value->text = nullptr;
        return text;
    }
    return text_dup(value->text ? value->text : "");
}

static SceneNode* scene_read_node(JsonValue* json, const ScenePath* parent, int32_t index, const SceneLoad* load,
                                  Refusal* refusal);

// The top object: "format" being "qor.scene/1", and "root" beside it, alone.
static JsonValue* scene_check_top(JsonValue* doc, Refusal* refusal) {
    const JsonValue* format = doc->kind == JSON_OBJECT ? json_get(doc, "format") : nullptr;
    bool format_string = format && format->kind == JSON_STRING;
    if (!format_string || strcmp(format->text ? format->text : "", k_format) != 0) {
        refusal_set(refusal, "bad_scene", nullptr, nullptr, "A scene starts with \"format\": \"%s\"%s%s.", k_format,
                    format_string ? ", and this one says " : ", and this one has no format",
                    format_string ? (format->text ? format->text : "") : "");
        return nullptr;
    }
    JsonValue* root = json_get(doc, "root");
    if (!root || doc->count != 2) {
        scene_refuse_at(refusal, nullptr, nullptr, "A scene has format and root, and nothing else.");
        return nullptr;
    }
    return root;
}

// The parsed text of the instanced file `full`, or absent with the refusal
// filled for the instance node at `at`. Parsed texts stay in the read's cache
// (`*out_owned` false); one that can't be cached is the caller's to free.
static JsonValue* scene_instance_doc(const char* scene, const char* full, const char* identity, bool exists,
                                     bool regular, const SceneLoad* load, const ScenePath* at, Refusal* refusal,
                                     bool* out_owned) {
    *out_owned = false;
    JsonValue* doc = exists ? scene_cache_find(load->files, identity) : nullptr;
    if (doc) return doc;
    size_t length = 0;
    char* error = nullptr;
    char* text = nullptr;
    // A folder or a device (a pipe, /dev/zero) is no scene, and reading
    // one could wait or grow for ever.
    if (exists && !regular) error = text_printf("can't open %s: not a regular file", full);
    else text = file_read_all(full, &length, &error);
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
            scene_cache_add(load->files, identity, doc);
        } else {
            *out_owned = true;  // read once only
        }
    }
    mem_release(path);
    mem_release(text);
    mem_release(error);
    return doc;
}

// Reads the instanced file `scene` (as written in the using file) for the
// node at `at` (its name last). Gives the instance root with its tree.
static SceneNode* scene_load_at(const char* scene, const SceneLoad* load, const ScenePath* at, Refusal* refusal) {
    char* full = scene_instance_path(load->folder, scene);
    // Files are compared by what they lead to, so "a/../x.qor" is "x.qor" at
    // once instead of after the nesting limit.
    bool regular = false;
    char* identity = scene_file_identity(full, &regular);
    bool exists = identity != nullptr;
    if (!identity) {
        char* plain = scene_path_normalise(full);
        identity = text_printf("name %s", plain);
        mem_release(plain);
    }
    bool cycle = false;
    for (int32_t i = 0; i < load->chain_count && !cycle; i++) cycle = strcmp(load->chain[i], identity) == 0;
    SceneNode* node = nullptr;
    JsonValue* doc = nullptr;
    bool owned = false;
    if (cycle) {
        scene_refuse_at(refusal, at, "Take the instance out of one of them.", "The scene %s ends up inside itself.",
                        scene);
    } else if (load->chain_count >= SCENE_MAX_NESTING) {
        scene_refuse_at(refusal, at, nullptr, "Scenes are inside scenes more than %d deep here.", SCENE_MAX_NESTING);
    } else {
        doc = scene_instance_doc(scene, full, identity, exists, regular, load, at, refusal, &owned);
    }
    if (doc) {
        char* folder = scene_folder_of(full);
        SceneLoad inner = *load;
        inner.folder = folder;
        inner.consume = 0;  // the cache may hand the same tree to the next instance
        inner.chain[inner.chain_count++] = identity;
        JsonValue* root = scene_check_top(doc, refusal);
        if (root) node = scene_read_node(root, nullptr, 0, &inner, refusal);
        if (!node) {
            // Named once, from the innermost file; the path is the instance node here.
            if (refusal->message && strncmp(refusal->message, "In the scene ", 13) != 0) {
                bool has_path = refusal->path != nullptr;
                char* message = text_printf("In the scene %s%s%s: %s", scene, has_path ? ", at " : "",
                                            has_path ? refusal->path : "", refusal->message);
                mem_release(refusal->message);
                refusal->message = message;
            }
            mem_release(refusal->path);
            refusal->path = scene_path_text(at);
        }
        if (owned) json_free(doc);
        mem_release(folder);
    }
    if (node) {
        node_mark_inherited(node);
        mem_release(node->name);
        node->name = text_dup(at->name);
        node->inherited = 0;
        mem_release(node->scene);
        node->scene = text_dup(scene);
        PropValue* base = node->base_values;
        if (!base) base = (PropValue*)mem_zalloc((size_t)node->type->prop_count * sizeof(PropValue));
        for (int32_t k = 0; k < node->type->prop_count; k++) {
            prop_value_free(&base[k]);
            base[k] = prop_value_copy(&node->values[k]);
        }
        node->base_values = base;
        node->base_group_count = node->group_count;
    }
    mem_release(identity);
    mem_release(full);
    return node;
}

// Reads a "props" (or snapshot "base") object into `values`, one per
// property of the node's type, replacing each value as it's accepted.
static bool scene_read_props(JsonValue* props, const SceneNode* node, PropValue* values, const ScenePath* at,
                             const SceneLoad* load, Refusal* refusal) {
    if (props->kind != JSON_OBJECT)
        return scene_refuse_at(refusal, at, nullptr, "props is an object of property names and values.");
    const NodeClass* type = node->type;
    for (int32_t m = 0; m < props->count; m++) {
        int32_t k = node_class_prop_index(type, props->keys[m]);
        if (k < 0) return scene_refuse_at(refusal, at, nullptr, "A %s has no property called %s.", type->name, props->keys[m]);
        PropValue value = {};
        char* message = nullptr;
        bool ok = load->consume ? prop_value_parse_taking(type->props[k], props->items[m], &value, &message)
                                : prop_value_parse(type->props[k], props->items[m], &value, &message);
        if (!ok) {
            scene_refuse_at(refusal, at, nullptr, "%s", message ? message : "");
            mem_release(message);
            return false;
        }
        prop_value_free(&values[k]);
        values[k] = value;
    }
    return true;
}

// The members of a node object, found in one pass.
struct SceneNodeMembers {
    JsonValue* name;
    JsonValue* type;
    JsonValue* scene;
    JsonValue* props;
    JsonValue* groups;
    JsonValue* children;
    JsonValue* base;
    JsonValue* base_groups;
    JsonValue* inherited;
};

// Gives the first key a node may not have, or absent when all are known.
static const char* scene_node_members(JsonValue* json, bool snapshot, SceneNodeMembers* m) {
    for (int32_t i = 0; i < json->count; i++) {
        const char* key = json->keys[i];
        JsonValue* value = json->items[i];
        if (strcmp(key, "name") == 0) m->name = value;
        else if (strcmp(key, "type") == 0) m->type = value;
        else if (strcmp(key, "scene") == 0) m->scene = value;
        else if (strcmp(key, "props") == 0) m->props = value;
        else if (strcmp(key, "groups") == 0) m->groups = value;
        else if (strcmp(key, "children") == 0) m->children = value;
        else if (snapshot && strcmp(key, "base") == 0) m->base = value;
        else if (snapshot && strcmp(key, "base_groups") == 0) m->base_groups = value;
        else if (snapshot && strcmp(key, "inherited") == 0) m->inherited = value;
        else return key;
    }
    return nullptr;
}

// Names already taken among one node's children, for the "Two children" test
// without comparing every pair when there are many.
struct SceneNameSet {
    const char** slots;
    uint32_t mask;
};

static uint32_t scene_name_hash(const char* name) {
    uint32_t h = 2166136261u;
    for (const unsigned char* p = (const unsigned char*)name; *p; p++) h = (h ^ *p) * 16777619u;
    return h;
}

// False when the name is already there. The set keeps a reference only and
// has room for every name it will be given.
static bool scene_names_add(SceneNameSet* set, const char* name) {
    uint32_t i = scene_name_hash(name) & set->mask;
    while (set->slots[i]) {
        if (strcmp(set->slots[i], name) == 0) return false;
        i = (i + 1) & set->mask;
    }
    set->slots[i] = name;
    return true;
}

static bool scene_read_children(JsonValue* list, SceneNode* node, const ScenePath* at, const SceneLoad* load,
                                Refusal* refusal) {
    if (list->kind != JSON_LIST) return scene_refuse_at(refusal, at, nullptr, "children is a list of nodes.");
    int32_t total = node->child_count + list->count;
    SceneNameSet names = {};
    if (total > 16) {
        uint32_t room = 32;
        while (room < (uint32_t)total * 2u) room *= 2;
        names.slots = (const char**)mem_zalloc(room * sizeof(const char*));
        names.mask = room - 1;
        for (int32_t i = 0; i < node->child_count; i++) scene_names_add(&names, node->children[i]->name);
    }
    bool ok = true;
    for (int32_t i = 0; i < list->count && ok; i++) {
        SceneNode* child = scene_read_node(list->items[i], at, i, load, refusal);
        if (!child) {
            ok = false;
            break;
        }
        if (load->consume) {
            // Done with: its blocks serve the nodes still to be made.
            json_free(list->items[i]);
            list->items[i] = nullptr;
        }
        bool taken = names.slots ? !scene_names_add(&names, child->name) : node_child_named(node, child->name) != nullptr;
        if (taken) {
            scene_refuse_at(refusal, at, nullptr, "Two children are called %s. Names are unique among siblings.",
                            child->name);
            node_free(child);
            ok = false;
        } else {
            node_insert_child(node, child, -1);
        }
    }
    mem_release(names.slots);
    return ok;
}

// Reads one node and everything under it; absent after filling the refusal.
static SceneNode* scene_read_node(JsonValue* json, const ScenePath* parent, int32_t index, const SceneLoad* load,
                                  Refusal* refusal) {
    const char* early = nullptr;  // a refusal before the name is known
    SceneNodeMembers m = {};
    const char* stray = nullptr;
    if (json->kind != JSON_OBJECT) early = "A node is an object with name and type, and this one isn't an object.";
    else if ((stray = scene_node_members(json, load->snapshot != 0, &m)) != nullptr) early = "";
    else if (!m.name || m.name->kind != JSON_STRING) early = "This node has no name, or its name isn't a string.";
    if (early) {
        char* place = scene_place_text(parent, index);
        if (stray) {
            refusal_set(refusal, "bad_scene", place, nullptr,
                        "A node has name, type or scene, props, groups and children, and this one has %s.", stray);
        } else {
            refusal_set(refusal, "bad_scene", place, nullptr, "%s", early);
        }
        mem_release(place);
        return nullptr;
    }
    // The text stays where it is when the node takes it over, so `self` holds.
    const char* name = m.name->text ? m.name->text : "";
    ScenePath self = {parent, name};
    SceneNode* node = nullptr;
    const char* held_scene = nullptr;
    bool ok = false;
    do {
        if (!node_name_check(name, refusal)) {
            mem_release(refusal->path);
            refusal->path = scene_path_text(&self);
            break;
        }
        if (m.scene) {
            if (m.scene->kind != JSON_STRING || !m.scene->text || !m.scene->text[0]) {
                scene_refuse_at(refusal, &self, nullptr, "scene is the name of a scene file.");
                break;
            }
            if (!load->snapshot) {
                if (m.type) {
                    scene_refuse_at(refusal, &self, nullptr,
                                    "A node has type or scene, not both: an instance takes its type from its scene.");
                    break;
                }
                node = scene_load_at(m.scene->text, load, &self, refusal);
                if (!node) break;
            } else {
                held_scene = m.scene->text;
            }
        }
        if (!node) {
            const char* type_name = (m.type && m.type->kind == JSON_STRING) ? m.type->text : nullptr;
            const NodeClass* type = node_class_find(type_name);
            if (!type) {
                scene_refuse_at(refusal, &self, "Run classes to see the node types there are.",
                                "There's no node type called %s.", type_name ? type_name : "(none given)");
                break;
            }
            node = node_new_taking(type, scene_text_of(m.name, load));
        }
        if (m.props && !scene_read_props(m.props, node, node->values, &self, load, refusal)) break;
        if (load->snapshot) {
            node->inherited = (m.inherited && m.inherited->kind == JSON_BOOL && m.inherited->flag) ? 1 : 0;
            if (held_scene) {
                node->scene = text_dup(held_scene);
                node->base_values = (PropValue*)mem_zalloc((size_t)node->type->prop_count * sizeof(PropValue));
                for (int32_t k = 0; k < node->type->prop_count; k++)
                    node->base_values[k] = prop_value_copy(&node->type->props[k]->initial);
                if (m.base && !scene_read_props(m.base, node, node->base_values, &self, load, refusal)) break;
                double count = (m.base_groups && m.base_groups->kind == JSON_NUMBER) ? trunc(m.base_groups->number) : 0;
                // Held within what an int can say; the group count bounds it below.
                node->base_group_count = count > 0 ? (count < 2147483647.0 ? (int32_t)count : 2147483647) : 0;
            }
        }
        if (m.groups) {
            if (m.groups->kind != JSON_LIST) {
                scene_refuse_at(refusal, &self, nullptr, "groups is a list of group names.");
                break;
            }
            int32_t bad = -1;
            for (int32_t i = 0; i < m.groups->count && bad < 0; i++) {
                const JsonValue* g = m.groups->items[i];
                if (g->kind != JSON_STRING || !node_add_group(node, g->text)) bad = i;
            }
            if (bad >= 0) {
                scene_refuse_at(refusal, &self, nullptr,
                                "groups is a list of group names, each there once, and entry %d isn't one.", bad);
                break;
            }
        }
        if (node->base_group_count > node->group_count) node->base_group_count = node->group_count;
        if (m.children && !scene_read_children(m.children, node, &self, load, refusal)) break;
        ok = true;
    } while (false);
    if (!ok) {
        node_free(node);
        return nullptr;
    }
    return node;
}

static SceneNode* scene_read_text(const char* text, size_t length, const char* folder, bool snapshot,
                                  Refusal* refusal) {
    Refusal local = {};
    if (!refusal) refusal = &local;
    SceneNode* node = nullptr;
    char* error = nullptr;
    JsonValue* doc = text ? json_parse(text, length, &error) : nullptr;
    if (!doc) {
        refusal_set(refusal, "bad_scene", nullptr, nullptr, "The scene isn't JSON. At %s.", error ? error : "");
    } else {
        SceneFileCache files = {};
        SceneLoad load = {};
        load.folder = folder;
        load.snapshot = snapshot ? 1 : 0;
        load.files = &files;
        load.consume = 1;  // the parsed text is this read's alone
        JsonValue* root = scene_check_top(doc, refusal);
        if (root) node = scene_read_node(root, nullptr, 0, &load, refusal);
        scene_cache_free(&files);
        json_free(doc);
    }
    mem_release(error);
    refusal_clear(&local);
    return node;
}

SceneNode* scene_read(const char* text, size_t length, const char* folder, Refusal* refusal) {
    return scene_read_text(text, length, folder, false, refusal);
}

SceneNode* scene_read_snapshot(const char* text, size_t length, Refusal* refusal) {
    return scene_read_text(text, length, nullptr, true, refusal);
}

SceneNode* scene_load_instance(const char* scene, const char* folder, const char* name, Refusal* refusal) {
    Refusal local = {};
    if (!refusal) refusal = &local;
    SceneNode* node = nullptr;
    ScenePath at = {nullptr, name ? name : ""};
    if (!scene || !scene[0]) {
        scene_refuse_at(refusal, &at, nullptr, "scene is the name of a scene file.");
    } else {
        SceneFileCache files = {};
        SceneLoad load = {};
        load.folder = folder;
        load.files = &files;
        node = scene_load_at(scene, &load, &at, refusal);
        scene_cache_free(&files);
    }
    refusal_clear(&local);
    return node;
}
