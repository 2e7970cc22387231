// Scene files: the file form and the snapshot form, their writer and reader,
// and instances of other scene files read each time the using scene is read.
#include "scene/scene_file.h"

#include <math.h>
#include <stdint.h>
#include <string.h>

#include "core/files.h"

static const char* k_format = "qor.scene/1";

// --- Writing ---------------------------------------------------------------
//
// The text is written straight into one buffer in the indented JSON form
// (two blanks a level, lists of scalars on one line), with scalars going
// through the JSON writer itself, so it is exactly what writing the same
// tree of JsonValues would give, without building that tree first.

static void scene_put_indent(StrBuf* buf, int32_t level) {
    static const char blanks[] = "                                                                ";
    size_t count = (size_t)level * 2;
    while (count > 0) {
        size_t n = count < sizeof blanks - 1 ? count : sizeof blanks - 1;
        strbuf_append_bytes(buf, blanks, n);
        count -= n;
    }
}

static void scene_put_string(StrBuf* buf, const char* text) {
    JsonValue v = {};
    v.kind = JSON_STRING;
    v.text = const_cast<char*>(text ? text : "");
    json_write_into(buf, &v);
}

static void scene_put_number(StrBuf* buf, double number) {
    JsonValue v = {};
    v.kind = JSON_NUMBER;
    v.number = number;
    json_write_into(buf, &v);
}

// Starts a member of an object whose members stand at `level`: the comma
// before every member but the first, the line break, the indent and the key.
static void scene_put_key(StrBuf* buf, int32_t level, bool* first, const char* key) {
    if (!*first) strbuf_append_char(buf, ',');
    *first = false;
    strbuf_append_char(buf, '\n');
    scene_put_indent(buf, level);
    strbuf_append_char(buf, '"');
    strbuf_append_text(buf, key);  // keys and property names are plain ASCII words
    strbuf_append_bytes(buf, "\": ", 3);
}

// json_number_from_float, with whole numbers below 2^24 taken at once: every
// integer there is a float, so no shorter text reads back to the same float.
static double scene_float_number(float f) {
    if (f > -16777216.0f && f < 16777216.0f && f == (float)(int32_t)f) return (double)f;
    return json_number_from_float(f);
}

// A property value in its output form; lists are lists of numbers, on one line.
static void scene_put_value(StrBuf* buf, const PropValue* value) {
    switch (value->type) {
    case PROP_BOOL: strbuf_append_text(buf, value->truth ? "true" : "false"); return;
    case PROP_INT: scene_put_number(buf, (double)value->whole); return;
    case PROP_FLOAT: scene_put_number(buf, scene_float_number(value->xyzw[0])); return;
    case PROP_STRING: scene_put_string(buf, value->text); return;
    case PROP_VEC2:
    case PROP_VEC3:
    case PROP_COLOR: break;
    default: strbuf_append_text(buf, "null"); return;
    }
    char hex[10];
    if (value->type == PROP_COLOR && prop_color_text(value->xyzw, hex)) {
        strbuf_append_char(buf, '"');
        strbuf_append_text(buf, hex);
        strbuf_append_char(buf, '"');
        return;
    }
    int32_t n = prop_type_components(value->type);
    strbuf_append_char(buf, '[');
    for (int32_t i = 0; i < n; i++) {
        if (i > 0) strbuf_append_bytes(buf, ", ", 2);
        scene_put_number(buf, scene_float_number(value->xyzw[i]));
    }
    strbuf_append_char(buf, ']');
}

// The values that differ from the reference, as the member `key` of a node
// whose members stand at `level`; nothing when none differ.
static void scene_put_props(StrBuf* buf, int32_t level, bool* first, const char* key, const SceneNode* node,
                            const PropValue* values, const PropValue* reference) {
    const NodeClass* type = node->type;
    bool any = false;
    for (int32_t k = 0; k < type->prop_count; k++) {
        const PropValue* ref = reference ? &reference[k] : &type->props[k]->initial;
        if (prop_value_equal(&values[k], ref)) continue;
        if (!any) {
            scene_put_key(buf, level, first, key);
            strbuf_append_char(buf, '{');
        } else {
            strbuf_append_char(buf, ',');
        }
        any = true;
        strbuf_append_char(buf, '\n');
        scene_put_indent(buf, level + 1);
        strbuf_append_char(buf, '"');
        strbuf_append_text(buf, type->props[k]->name);
        strbuf_append_bytes(buf, "\": ", 3);
        scene_put_value(buf, &values[k]);
    }
    if (any) {
        strbuf_append_char(buf, '\n');
        scene_put_indent(buf, level);
        strbuf_append_char(buf, '}');
    }
}

// A node object opened at `level` (its members one level in).
static void scene_put_node(StrBuf* buf, const SceneNode* node, int32_t level, bool snapshot) {
    bool instance = node->scene != nullptr;
    bool first = true;
    int32_t in = level + 1;
    strbuf_append_char(buf, '{');
    scene_put_key(buf, in, &first, "name");
    scene_put_string(buf, node->name);
    if (snapshot || !instance) {
        scene_put_key(buf, in, &first, "type");
        scene_put_string(buf, node->type->name);
    } else {
        scene_put_key(buf, in, &first, "scene");
        scene_put_string(buf, node->scene);
    }
    const PropValue* reference = (!snapshot && instance) ? node->base_values : nullptr;
    scene_put_props(buf, in, &first, "props", node, node->values, reference);
    int32_t first_group = (!snapshot && instance) ? node->base_group_count : 0;
    if (first_group < 0) first_group = 0;
    if (first_group < node->group_count) {
        scene_put_key(buf, in, &first, "groups");
        strbuf_append_char(buf, '[');
        for (int32_t i = first_group; i < node->group_count; i++) {
            if (i > first_group) strbuf_append_bytes(buf, ", ", 2);
            scene_put_string(buf, node->groups[i]);
        }
        strbuf_append_char(buf, ']');
    }
    if (snapshot && instance) {
        scene_put_key(buf, in, &first, "scene");
        scene_put_string(buf, node->scene);
        if (node->base_values) scene_put_props(buf, in, &first, "base", node, node->base_values, nullptr);
        if (node->base_group_count != 0) {
            scene_put_key(buf, in, &first, "base_groups");
            scene_put_number(buf, node->base_group_count);
        }
    }
    if (snapshot && node->inherited) {
        scene_put_key(buf, in, &first, "inherited");
        strbuf_append_text(buf, "true");
    }
    bool any_child = false;
    for (int32_t i = 0; i < node->child_count; i++) {
        const SceneNode* child = node->children[i];
        // An instance brings its own tree each time it's read; only the file form leaves it out.
        if (!snapshot && child->inherited) continue;
        if (!any_child) {
            scene_put_key(buf, in, &first, "children");
            strbuf_append_char(buf, '[');
        } else {
            strbuf_append_char(buf, ',');
        }
        any_child = true;
        strbuf_append_char(buf, '\n');
        scene_put_indent(buf, in + 1);
        scene_put_node(buf, child, in + 1, snapshot);
    }
    if (any_child) {
        strbuf_append_char(buf, '\n');
        scene_put_indent(buf, in);
        strbuf_append_char(buf, ']');
    }
    strbuf_append_char(buf, '\n');
    scene_put_indent(buf, level);
    strbuf_append_char(buf, '}');
}

static char* scene_write(const SceneNode* root, bool snapshot) {
    if (!root) return nullptr;
    StrBuf buf = {};
    strbuf_append_text(&buf, "{\n  \"format\": ");
    scene_put_string(&buf, k_format);
    strbuf_append_text(&buf, ",\n  \"root\": ");
    scene_put_node(&buf, root, 1, snapshot);
    strbuf_append_text(&buf, "\n}\n");
    return strbuf_take(&buf);
}

char* scene_write_file_form(const SceneNode* root) { return scene_write(root, false); }
char* scene_write_snapshot(const SceneNode* root) { return scene_write(root, true); }

bool scene_unsaved(const SceneNode* root, const char* saved_text) {
    char* now = scene_write_file_form(root);
    bool differs = !now || !saved_text || strcmp(now, saved_text) != 0;
    mem_release(now);
    return differs;
}

char* scene_folder_of(const char* file) {
    if (!file) return nullptr;
    const char* slash = strrchr(file, '/');
    const char* back = strrchr(file, '\\');
    const char* cut = (back && (!slash || back > slash)) ? back : slash;
    if (!cut) return nullptr;
    return text_dup_n(file, (size_t)(cut - file));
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
    const ScenePath* up;
    const char* name;
};

static char* scene_path_text(const ScenePath* at) {
    if (!at) return nullptr;
    size_t length = 0;
    for (const ScenePath* p = at; p; p = p->up) length += strlen(p->name) + 1;
    char* text = (char*)mem_zalloc(length);
    size_t end = length - 1;
    for (const ScenePath* p = at; p; p = p->up) {
        size_t n = strlen(p->name);
        end -= n;
        memcpy(text + end, p->name, n);
        if (end > 0) text[--end] = '/';
    }
    return text;
}

// Before a node's name is known: "root", or its place among its siblings.
static char* scene_place_text(const ScenePath* parent, int32_t index) {
    if (!parent) return text_dup("root");
    char* up = scene_path_text(parent);
    char* text = text_printf("%s/[%d]", up, index);
    mem_release(up);
    return text;
}

static bool scene_refuse_at(Refusal* refusal, const ScenePath* at, const char* fix, const char* message) {
    char* path = scene_path_text(at);
    refusal_set(refusal, "bad_scene", path, fix, "%s", message);
    mem_release(path);
    return false;
}

// Instance files already read during one read of a scene, by identity, so a
// scene with fifty of the same enemy reads and parses that file once.
struct SceneFileCache {
    char** identities;
    JsonValue** docs;
    int32_t count, capacity;
};

static const JsonValue* scene_cache_find(const SceneFileCache* cache, const char* identity) {
    for (int32_t i = 0; cache && i < cache->count; i++) {
        if (strcmp(cache->identities[i], identity) == 0) return cache->docs[i];
    }
    return nullptr;
}

static void scene_cache_add(SceneFileCache* cache, const char* identity, JsonValue* doc) {
    if (cache->count == cache->capacity) {
        cache->capacity = cache->capacity ? cache->capacity * 2 : 8;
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

static SceneNode* scene_read_node(const JsonValue* json, const ScenePath* parent, int32_t index,
                                  const SceneLoad* load, Refusal* refusal);

// The top object: "format" being "qor.scene/1", and "root" beside it, alone.
static const JsonValue* scene_check_top(const JsonValue* doc, Refusal* refusal) {
    const JsonValue* format = doc->kind == JSON_OBJECT ? json_get(doc, "format") : nullptr;
    bool format_string = format && format->kind == JSON_STRING;
    if (!format_string || strcmp(format->text ? format->text : "", k_format) != 0) {
        refusal_set(refusal, "bad_scene", nullptr, nullptr, "A scene starts with \"format\": \"%s\"%s%s.", k_format,
                    format_string ? ", and this one says " : ", and this one has no format",
                    format_string ? (format->text ? format->text : "") : "");
        return nullptr;
    }
    const JsonValue* root = json_get(doc, "root");
    if (!root || doc->count != 2) {
        scene_refuse_at(refusal, nullptr, nullptr, "A scene has format and root, and nothing else.");
        return nullptr;
    }
    return root;
}

// Reads the instanced file `scene` (as written in the using file) for the
// node at `at` (its name last). Gives the instance root with its tree.
static SceneNode* scene_load_at(const char* scene, const SceneLoad* load, const ScenePath* at, Refusal* refusal) {
    char* full = (load->folder && load->folder[0]) ? text_printf("%s/%s", load->folder, scene) : text_dup(scene);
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
    char* path = nullptr;  // made only when a message needs it
    if (cycle) {
        path = scene_path_text(at);
        refusal_set(refusal, "bad_scene", path, "Take the instance out of one of them.",
                    "The scene %s ends up inside itself.", scene);
    } else if (load->chain_count >= SCENE_MAX_NESTING) {
        path = scene_path_text(at);
        refusal_set(refusal, "bad_scene", path, nullptr, "Scenes are inside scenes more than %d deep here.",
                    SCENE_MAX_NESTING);
    } else {
        const JsonValue* doc = exists ? scene_cache_find(load->files, identity) : nullptr;
        if (!doc) {
            size_t length = 0;
            char* error = nullptr;
            char* text = nullptr;
            // A folder or a device (a pipe, /dev/zero) is no scene, and reading
            // one could wait or grow for ever.
            if (exists && !regular) error = text_printf("can't open %s: not a regular file", full);
            else text = file_read_all(full, &length, &error);
            if (!text) {
                path = scene_path_text(at);
                refusal_set(refusal, "bad_scene", path, "Scene files are named from the folder of the scene that uses them.",
                            "%s is an instance of the scene %s, which can't be read: %s", path, scene,
                            error ? error : "");
            } else {
                JsonValue* parsed = json_parse(text, length, &error);
                if (!parsed) {
                    path = scene_path_text(at);
                    refusal_set(refusal, "bad_scene", path, nullptr,
                                "%s is an instance of the scene %s, which isn't JSON. At %s.", path, scene,
                                error ? error : "");
                } else if (exists && load->files) {
                    scene_cache_add(load->files, identity, parsed);
                    doc = parsed;
                } else {
                    doc = parsed;  // read once only: freed below
                }
                mem_release(text);
            }
            mem_release(error);
        }
        if (doc) {
            char* folder = scene_folder_of(full);
            SceneLoad inner = *load;
            inner.folder = folder;
            inner.chain[inner.chain_count++] = identity;
            const JsonValue* root = scene_check_top(doc, refusal);
            if (root) node = scene_read_node(root, nullptr, 0, &inner, refusal);
            if (!node) {
                path = scene_path_text(at);
                if (refusal->message && strncmp(refusal->message, "In the scene ", 13) != 0) {
                    bool has_path = refusal->path != nullptr;
                    char* message = text_printf("In the scene %s%s%s: %s", scene, has_path ? ", at " : "",
                                                has_path ? refusal->path : "", refusal->message);
                    mem_release(refusal->message);
                    refusal->message = message;
                }
                mem_release(refusal->path);
                refusal->path = text_dup(path);
            }
            if (!scene_cache_find(load->files, identity)) json_free((JsonValue*)doc);
            mem_release(folder);
        }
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
    mem_release(path);
    mem_release(identity);
    mem_release(full);
    return node;
}

// Reads a "props" (or snapshot "base") object into `values`, one per
// property of the node's type, replacing each value as it's accepted.
static bool scene_read_props(const JsonValue* props, const SceneNode* node, PropValue* values, const ScenePath* at,
                             Refusal* refusal) {
    if (props->kind != JSON_OBJECT)
        return scene_refuse_at(refusal, at, nullptr, "props is an object of property names and values.");
    const NodeClass* type = node->type;
    for (int32_t m = 0; m < props->count; m++) {
        int32_t k = node_class_prop_index(type, props->keys[m]);
        if (k < 0) {
            char* path = scene_path_text(at);
            refusal_set(refusal, "bad_scene", path, nullptr, "A %s has no property called %s.", type->name,
                        props->keys[m]);
            mem_release(path);
            return false;
        }
        PropValue value = {};
        char* message = nullptr;
        if (!prop_value_parse(type->props[k], props->items[m], &value, &message)) {
            scene_refuse_at(refusal, at, nullptr, message ? message : "");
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
    const JsonValue* name;
    const JsonValue* type;
    const JsonValue* scene;
    const JsonValue* props;
    const JsonValue* groups;
    const JsonValue* children;
    const JsonValue* base;
    const JsonValue* base_groups;
    const JsonValue* inherited;
};

// Gives the first key a node may not have, or absent when all are known.
static const char* scene_node_members(const JsonValue* json, bool snapshot, SceneNodeMembers* m) {
    for (int32_t i = 0; i < json->count; i++) {
        const char* key = json->keys[i];
        const JsonValue* value = json->items[i];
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

static bool scene_read_children(const JsonValue* list, SceneNode* node, const ScenePath* at, const SceneLoad* load,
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
        bool taken = names.slots ? !scene_names_add(&names, child->name) : node_child_named(node, child->name) != nullptr;
        if (taken) {
            char* path = scene_path_text(at);
            refusal_set(refusal, "bad_scene", path, nullptr, "Two children are called %s. Names are unique among siblings.",
                        child->name);
            mem_release(path);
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
static SceneNode* scene_read_node(const JsonValue* json, const ScenePath* parent, int32_t index,
                                  const SceneLoad* load, Refusal* refusal) {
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
                char* path = scene_path_text(&self);
                refusal_set(refusal, "bad_scene", path, "Run classes to see the node types there are.",
                            "There's no node type called %s.", type_name ? type_name : "(none given)");
                mem_release(path);
                break;
            }
            node = node_new(type, name);
        }
        if (m.props && !scene_read_props(m.props, node, node->values, &self, refusal)) break;
        if (load->snapshot) {
            node->inherited = (m.inherited && m.inherited->kind == JSON_BOOL && m.inherited->flag) ? 1 : 0;
            if (held_scene) {
                node->scene = text_dup(held_scene);
                node->base_values = (PropValue*)mem_zalloc((size_t)node->type->prop_count * sizeof(PropValue));
                for (int32_t k = 0; k < node->type->prop_count; k++)
                    node->base_values[k] = prop_value_copy(&node->type->props[k]->initial);
                if (m.base && !scene_read_props(m.base, node, node->base_values, &self, refusal)) break;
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
                char* path = scene_path_text(&self);
                refusal_set(refusal, "bad_scene", path, nullptr,
                            "groups is a list of group names, each there once, and entry %d isn't one.", bad);
                mem_release(path);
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
        const JsonValue* root = scene_check_top(doc, refusal);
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
