// Writing scene files, both forms, and comparing a tree with a text while
// writing it.
#include "scene/scene_internal.h"

#include <string.h>

// --- Writing ---------------------------------------------------------------
//
// The text is written straight into one buffer in the indented JSON form
// (two blanks a level, lists of scalars on one line), numbers and escaped
// strings going through the JSON writer's own steps, so it is exactly what
// writing the same tree of JsonValues would give, without building that tree
// first. Small pieces gather in a chunk on the stack and reach the buffer in
// large appends.

// Bytes gathered on the stack before they reach the buffer in one append.
static const size_t k_scene_chunk = 8192;

struct SceneOut {
    StrBuf buf;
    char* p;  // the chunk's first free byte
    // When set, the text is compared with this one instead of kept, so
    // "did it change" costs no second copy of a large scene.
    const char* expect;
    size_t expect_length;
    size_t matched;
    bool differs;
    size_t* last_length;  // where the kept text's length is remembered (absent when comparing)
    char chunk[k_scene_chunk];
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
    if (!values && !reference) {
        // The node's own against the initial ones: its slots are exactly those.
        for (int32_t i = 0; i < node->slot_count; i++) {
            // A slot changed in place may hold the initial value again.
            if (prop_value_equal(&node->slots[i].value, &type->props[node->slots[i].index]->initial)) continue;
            scene_put_item(o, level, first, &open, key, '{');
            scene_put_char(o, '"');
            const char* name = type->props[node->slots[i].index]->name;
            scene_put(o, name, strlen(name));
            scene_put(o, "\": ", 3);
            scene_put_value(o, &node->slots[i].value);
        }
        scene_put_close(o, level, open, '}');
        return;
    }
    for (int32_t k = 0; k < type->prop_count; k++) {
        const PropValue* ref = reference ? &reference[k] : &type->props[k]->initial;
        const PropValue* value = values ? &values[k] : node_value(node, k);
        if (prop_value_equal(value, ref)) continue;
        scene_put_item(o, level, first, &open, key, '{');
        scene_put_char(o, '"');
        scene_put(o, type->props[k]->name, strlen(type->props[k]->name));
        scene_put(o, "\": ", 3);
        scene_put_value(o, value);
    }
    scene_put_close(o, level, open, '}');
}

// A node object's own part, opened at `level` (its members one level in):
// the brace and every member before the children. `first` says whether a
// member has been written.
static void scene_put_own(SceneOut* o, const SceneNode* node, int32_t level, bool snapshot, bool* out_first) {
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
    scene_put_props(o, in, &first, "props", node, nullptr, reference);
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
    *out_first = first;
}

// A node object opened at `level` (its members one level in).
static void scene_put_node(SceneOut* o, const SceneNode* node, int32_t level, bool snapshot) {
    // A text already found to differ needs no more of the tree written.
    if (o->differs) return;
    bool first = true;
    int32_t in = level + 1;
    scene_put_own(o, node, level, snapshot, &first);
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

// What the writer keeps from one text to the next: the length of the last
// text of each form. The next one of the same scene is about as long, so its
// buffer is made that size at once instead of growing step by step. It
// changes no byte written. Each thread writes with its own.
struct SceneWriteMemory {
    size_t last_length[2];  // [0] the file form, [1] the snapshot form
};

static thread_local SceneWriteMemory g_scene_write_memory;

// Ready to write; `expect` (absent to keep the text) is what to compare with.
// Only the fields are set: the chunk needs no clearing.
static void scene_out_start(SceneOut* o, const char* expect, size_t* last_length) {
    o->buf = StrBuf{};
    o->p = o->chunk;
    o->expect = expect;
    o->expect_length = expect ? strlen(expect) : 0;
    o->matched = 0;
    o->differs = false;
    o->last_length = last_length;
}

static void scene_write_into(SceneOut* o, const SceneNode* root, bool snapshot) {
    scene_put(o, "{\n  \"format\": ", 14);
    scene_put_string(o, k_scene_format);
    scene_put(o, ",\n  \"root\": ", 12);
    scene_put_node(o, root, 1, snapshot);
    scene_put(o, "\n}\n", 3);
    scene_flush(o);
}

// True when writing the tree in that form gives exactly `text`.
static bool scene_write_matches(const SceneNode* root, bool snapshot, const char* text) {
    if (!root || !text) return false;
    SceneOut o;
    scene_out_start(&o, text, nullptr);
    scene_write_into(&o, root, snapshot);
    return !o.differs && o.matched == o.expect_length;
}

static char* scene_write(const SceneNode* root, bool snapshot) {
    if (!root) return nullptr;
    SceneOut o;
    scene_out_start(&o, nullptr, &g_scene_write_memory.last_length[snapshot ? 1 : 0]);
    size_t last = *o.last_length;
    if (last > 0) {
        size_t guess = last + last / 16 + 256;
        o.buf.data = (char*)mem_resize(nullptr, guess);
        mem_hint_huge_pages(o.buf.data, guess);
        o.buf.data[0] = 0;
        o.buf.capacity = guess;
    }
    scene_write_into(&o, root, snapshot);
    *o.last_length = (size_t)o.buf.length;
    // A guess from a larger scene leaves room the text doesn't need.
    if (o.buf.capacity > o.buf.length + o.buf.length / 8 + 4096) {
        o.buf.data = (char*)mem_resize(o.buf.data, (size_t)o.buf.length + 1);
        o.buf.capacity = o.buf.length + 1;
    }
    return strbuf_take(&o.buf);
}

char* scene_write_own_part(const SceneNode* node, int32_t level, size_t* out_length) {
    SceneOut o;
    scene_out_start(&o, nullptr, nullptr);
    bool first = true;
    scene_put_own(&o, node, level, true, &first);
    scene_flush(&o);
    *out_length = (size_t)o.buf.length;
    return strbuf_take(&o.buf);
}

char* scene_write_file_form(const SceneNode* root) { return scene_write(root, false); }

bool scene_forms_same(const SceneNode* root) {
    if (!root || root->scene || root->inherited) return false;
    for (int32_t i = 0; i < root->child_count; i++) {
        if (!scene_forms_same(root->children[i])) return false;
    }
    return true;
}
char* scene_write_snapshot(const SceneNode* root) { return scene_write(root, true); }

bool scene_unsaved(const SceneNode* root, const char* saved_text) {
    return !scene_write_matches(root, false, saved_text);
}

bool scene_snapshot_matches(const SceneNode* root, const char* snapshot) {
    return scene_write_matches(root, true, snapshot);
}
