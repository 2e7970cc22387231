// Reading scene files, both forms: the top object, then each node in a few
// steps (its shape, the node itself from its type or its instance file, its
// values, its snapshot marks, its groups, its children).
#include "scene/scene_internal.h"

#include <math.h>
#include <string.h>

#include "core/files.h"

// Before a node's name is known: "root", or its place among its siblings.
static char* scene_place_text(const ScenePath* parent, int32_t index) {
    if (!parent) return text_dup("root");
    char* up = scene_path_text(parent);
    char* text = text_printf("%s/[%d]", up, index);
    mem_release(up);
    return text;
}

// A string member's text for the tree being built: moved out of the JSON
// value when the read consumes its tree, else copied.
static char* scene_text_of(JsonValue* value, const SceneLoad* load) {
    if (load->consume && value->text) return json_take_text(value);
    return text_dup(value->text ? value->text : "");
}

static SceneNode* scene_read_node(JsonValue* json, const ScenePath* parent, int32_t index, const SceneLoad* load,
                                  Refusal* refusal);

// The top object: "format" being "qor.scene/1", and "root" beside it, alone.
static JsonValue* scene_check_top(JsonValue* doc, Refusal* refusal) {
    const JsonValue* format = doc->kind == JSON_OBJECT ? json_get(doc, "format") : nullptr;
    bool format_string = format && format->kind == JSON_STRING;
    if (!format_string || strcmp(format->text ? format->text : "", k_scene_format) != 0) {
        refusal_set(refusal, "bad_scene", nullptr, nullptr, "A scene starts with \"format\": \"%s\"%s%s.", k_scene_format,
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

// --- The scene's size ------------------------------------------------------------

// What keeping a text costs besides its bytes: its block's header and
// rounding, and the pointer that holds it. Counted so that a flood of
// one-letter groups weighs what it takes.
static const int64_t k_scene_text_keeping = 32;

static int64_t scene_text_cost(const char* text) {
    return text ? (int64_t)strlen(text) + 1 + k_scene_text_keeping : 0;
}

// The node's own texts, as they count against SCENE_TEXT_LIMIT.
static int64_t scene_node_text_cost(const SceneNode* node) {
    int64_t cost = scene_text_cost(node->name) + scene_text_cost(node->scene);
    for (int32_t i = 0; i < node->slot_count; i++) cost += scene_text_cost(node->slots[i].value.text);
    for (int32_t k = 0; node->base_values && k < node->type->prop_count; k++)
        cost += scene_text_cost(node->base_values[k].text);
    for (int32_t i = 0; i < node->group_count; i++) cost += scene_text_cost(node->groups[i]);
    return cost;
}

static void scene_tally_tree(SceneTally* tally, const SceneNode* node) {
    tally->nodes++;
    tally->text += scene_node_text_cost(node);
    for (int32_t i = 0; i < node->child_count; i++) scene_tally_tree(tally, node->children[i]);
}

// Counts what reading the node at `at` added; past a limit, refuses for the
// whole scene (the read then ends, each enclosing instance only moving the
// path to itself).
static bool scene_tally_add(SceneTally* tally, int64_t nodes, int64_t text, const ScenePath* at, Refusal* refusal) {
    tally->nodes += nodes;
    tally->text += text;
    if (tally->nodes <= SCENE_MAX_NODES && tally->text <= SCENE_TEXT_LIMIT) return true;
    tally->over = 1;
    bool by_nodes = tally->nodes > SCENE_MAX_NODES;
    char* limit = by_nodes ? text_printf("%d", SCENE_MAX_NODES) : text_printf("%d MiB", (int)(SCENE_TEXT_LIMIT >> 20));
    const char* what = by_nodes ? "nodes" : "of names, text values and groups";
    if (tally->scene)
        scene_refuse_at(refusal, at, "Add it to a smaller scene, or make its scene smaller.",
                        "%s is an instance of the scene %s, which would bring the scene to more than %s %s, and a "
                        "scene can hold at most %s.",
                        tally->instance, tally->scene, limit, what, limit);
    else
        scene_refuse_at(refusal, at, "Instance fewer copies, or split it into scenes that are opened one at a time.",
                        "%s holds more than %s %s, counting what its instances bring in, and a scene can hold at "
                        "most %s.",
                        tally->file ? tally->file : "The scene", limit, what, limit);
    mem_release(limit);
    return false;
}

// --- Instances ---------------------------------------------------------------------

// The context for reading what the opened instance file holds.
static SceneLoad scene_load_inside(const SceneLoad* load, const SceneInstanceFile* file) {
    SceneLoad inner = *load;
    inner.folder = file->folder;
    inner.consume = 0;  // the cache may hand the same tree to the next instance
    inner.chain[inner.chain_count++] = file->identity;
    return inner;
}

static int64_t scene_count_file(const SceneInstanceFile* file, const SceneLoad* load, int64_t room);

// The nodes the node object `json` stands for, counting what its instances
// bring in, from the parsed files alone; once past `room` the count stops
// there. What can't be counted (not a node, a file that can't be read, a
// cycle) counts nothing: the read itself then says what's wrong.
static int64_t scene_count_node(const JsonValue* json, const SceneLoad* load, int64_t room) {
    if (json->kind != JSON_OBJECT) return 0;
    const JsonValue* scene = json_get(json, "scene");
    int64_t count = 1;
    if (scene && scene->kind == JSON_STRING && scene->text && scene->text[0]) {
        ScenePath at = {nullptr, ""};
        Refusal unsaid = {};
        SceneInstanceFile file;
        count = scene_instance_open(scene->text, load, &at, &unsaid, &file) ? scene_count_file(&file, load, room) : 0;
        scene_instance_close(&file);
        refusal_clear(&unsaid);
    }
    const JsonValue* children = json_get(json, "children");
    for (int32_t i = 0; children && children->kind == JSON_LIST && i < children->count && count <= room; i++)
        count += scene_count_node(children->items[i], load, room - count);
    return count;
}

int64_t scene_count_text_nodes(const char* text, size_t length, int64_t room) {
    // What each open container is to the count.
    enum : uint8_t { TOP, NODE, CHILDREN, OTHER };
    struct Frame {
        uint8_t role;
        bool object, expect_key, instance;
        uint8_t key;  // the last key's meaning: 0 other, 1 "root", 2 "children"
    };
    Frame stack[130];  // the parser's nesting limit and a little more
    int depth = 0;
    int64_t count = 0;
    size_t at = 0;
    while (at < length) {
        char c = text[at];
        Frame* top = depth ? &stack[depth - 1] : nullptr;
        if (c == '{' || c == '[') {
            if (depth == (int)(sizeof stack / sizeof stack[0])) return -1;
            uint8_t role = OTHER;
            if (!top) role = TOP;
            else if (c == '{' && top->role == TOP && top->key == 1) role = NODE;
            else if (c == '{' && top->role == CHILDREN) role = NODE;
            else if (c == '[' && top->role == NODE && top->key == 2) role = CHILDREN;
            stack[depth++] = Frame{role, c == '{', c == '{', false, 0};
            at++;
        } else if (c == '}' || c == ']') {
            if (!top) return -1;
            if (top->role == NODE && !top->instance && ++count > room) return count;
            depth--;
            at++;
        } else if (c == ',') {
            if (top && top->object) top->expect_key = true;
            at++;
        } else if (c == '"') {
            const char* end = text + at + 1;
            for (;;) {
                end = (const char*)memchr(end, '"', (size_t)(text + length - end));
                if (!end) return -1;
                // A quote behind an odd run of backslashes is inside the string.
                const char* back = end;
                while (back > text + at + 1 && back[-1] == '\\') back--;
                if ((end - back) % 2 == 0) break;
                end++;
            }
            if (top && top->object && top->expect_key) {
                size_t n = (size_t)(end - text - at - 1);
                const char* key = text + at + 1;
                top->key = n == 4 && memcmp(key, "root", 4) == 0       ? 1
                           : n == 8 && memcmp(key, "children", 8) == 0 ? 2
                                                                        : 0;
                // Counted as nothing here: its file's count comes when it is parsed.
                if (top->role == NODE && n == 5 && memcmp(key, "scene", 5) == 0) top->instance = true;
                top->expect_key = false;
            }
            at = (size_t)(end - text) + 1;
        } else {
            at++;  // blanks, colons, numbers and words
        }
    }
    return depth == 0 ? count : -1;
}

// The same for the whole instance file, counted once per read: the files a
// read parses stay in its cache, and so do their counts. A count cut short
// past `room` stays past any room the read has later, as its tally only grows.
static int64_t scene_count_file(const SceneInstanceFile* file, const SceneLoad* load, int64_t room) {
    const int64_t* kept = scene_cache_nodes(load->files, file->doc);
    if (kept && *kept >= 0) return *kept;
    SceneLoad inner = scene_load_inside(load, file);
    const JsonValue* root = file->doc->kind == JSON_OBJECT ? json_get(file->doc, "root") : nullptr;
    int64_t count = root ? scene_count_node(root, &inner, room) : 0;
    // Found again: the files counted meanwhile may have moved the cache.
    if (int64_t* keep = scene_cache_nodes(load->files, file->doc)) *keep = count;
    return count;
}

// Reads the instanced file `scene` (as written in the using file) for the
// node at `at` (its name last). Gives the instance root with its tree.
static SceneNode* scene_load_at(const char* scene, const SceneLoad* load, const ScenePath* at, Refusal* refusal) {
    SceneInstanceFile file;
    SceneNode* node = nullptr;
    if (scene_instance_open(scene, load, at, refusal, &file)) {
        SceneLoad inner = scene_load_inside(load, &file);
        SceneTally* tally = load->tally;
        // Files instancing each other ten times over stand for more nodes
        // than memory holds: their count, taken from the parsed files, is
        // refused before any is made. The tally as nodes are made stays the
        // rule; this only tells sooner.
        bool fits = true;
        if (tally) {
            int64_t brings = scene_count_file(&file, load, SCENE_MAX_NODES - tally->nodes);
            if (tally->nodes + brings > SCENE_MAX_NODES) fits = scene_tally_add(tally, brings, 0, at, refusal);
        }
        JsonValue* root = fits ? scene_check_top(file.doc, refusal) : nullptr;
        if (root) node = scene_read_node(root, nullptr, 0, &inner, refusal);
        if (node) {
            int64_t before = tally ? scene_node_text_cost(node) : 0;
            scene_instance_adopt(node, scene, at->name);
            // Its file's values are kept beside its own: those copies count too.
            if (tally && !scene_tally_add(tally, 0, scene_node_text_cost(node) - before, at, refusal)) {
                node_free(node);
                node = nullptr;
            }
        }
        if (!node) scene_instance_blame(refusal, (tally && tally->over) ? nullptr : scene, at);
    }
    scene_instance_close(&file);
    return node;
}

// Reads a "props" object into the node's values, or a snapshot's "base"
// into `values`, one per property of the node's type, replacing each value
// as it's accepted.
static bool scene_read_props(JsonValue* props, SceneNode* node, PropValue* values, const ScenePath* at,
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
        if (values) {
            prop_value_free(&values[k]);
            values[k] = value;
        } else {
            node_set_value_taking(node, k, value);
        }
    }
    return true;
}

// Up to this many children, comparing a new name with each sibling is as
// quick as hashing them.
static const int32_t k_scene_names_hashed_from = 16;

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

// A set with room for `total` names, or none (no slots) when there are few
// enough to compare one by one.
static SceneNameSet scene_names_for(int32_t total) {
    SceneNameSet set = {};
    if (total <= k_scene_names_hashed_from) return set;
    uint32_t room = 2 * k_scene_names_hashed_from;
    while (room < (uint32_t)total * 2u) room *= 2;
    set.slots = (const char**)mem_zalloc(room * sizeof(const char*));
    set.mask = room - 1;
    return set;
}

static bool scene_read_children(JsonValue* list, SceneNode* node, const ScenePath* at, const SceneLoad* load,
                                Refusal* refusal) {
    if (list->kind != JSON_LIST) return scene_refuse_at(refusal, at, nullptr, "children is a list of nodes.");
    SceneNameSet names = scene_names_for(node->child_count + list->count);
    for (int32_t i = 0; names.slots && i < node->child_count; i++) scene_names_add(&names, node->children[i]->name);
    bool ok = true;
    for (int32_t i = 0; i < list->count && ok; i++) {
        SceneNode* child = scene_read_node(list->items[i], at, i, load, refusal);
        if (!child) {
            ok = false;
            break;
        }
        if (load->consume) {
            // Done with: its blocks serve the nodes still to be made.
            json_free(json_take_item(list, i));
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

// Step 1, before the name is known: an object of known members whose name
// is a string. Refusals stand at the node's place ("root", "Main/[2]").
static bool scene_read_shape(JsonValue* json, const ScenePath* parent, int32_t index, bool snapshot,
                             SceneNodeMembers* m, Refusal* refusal) {
    const char* stray = nullptr;
    const char* problem = nullptr;
    if (json->kind != JSON_OBJECT) problem = "A node is an object with name and type, and this one isn't an object.";
    else if ((stray = scene_node_members(json, snapshot, m)) != nullptr) problem = "an unknown member";
    else if (!m->name || m->name->kind != JSON_STRING) problem = "This node has no name, or its name isn't a string.";
    if (!problem) return true;
    char* place = scene_place_text(parent, index);
    if (stray) {
        refusal_set(refusal, "bad_scene", place, nullptr,
                    "A node has name, type or scene, props, groups and children, and this one has %s.", stray);
    } else {
        refusal_set(refusal, "bad_scene", place, nullptr, "%s", problem);
    }
    mem_release(place);
    return false;
}

// Step 2: the node itself, from its instance file or from its type, once its
// name is known good. In the snapshot form an instance names its type and
// its file is not read; step 4 keeps the file's name.
static SceneNode* scene_read_make(const SceneNodeMembers* m, const ScenePath* self, const SceneLoad* load,
                                  Refusal* refusal) {
    if (!node_name_check(self->name, refusal)) {
        mem_release(refusal->path);
        refusal->path = scene_path_text(self);
        return nullptr;
    }
    if (m->scene) {
        if (m->scene->kind != JSON_STRING || !m->scene->text || !m->scene->text[0]) {
            scene_refuse_at(refusal, self, nullptr, "scene is the name of a scene file.");
            return nullptr;
        }
        if (!load->snapshot) {
            if (m->type) {
                scene_refuse_at(refusal, self, nullptr,
                                "A node has type or scene, not both: an instance takes its type from its scene.");
                return nullptr;
            }
            return scene_load_at(m->scene->text, load, self, refusal);
        }
    }
    const char* type_name = (m->type && m->type->kind == JSON_STRING) ? m->type->text : nullptr;
    const NodeClass* type = node_class_find(type_name);
    if (!type) {
        scene_refuse_at(refusal, self, "Run classes to see the node types there are.",
                        "There's no node type called %s.", type_name ? type_name : "(none given)");
        return nullptr;
    }
    return node_new_taking(type, scene_text_of(m->name, load));
}

// Step 4, the snapshot form only: the inherited mark, and for an instance
// its file's name and the base its edits are told against.
static bool scene_read_snapshot_marks(SceneNode* node, const SceneNodeMembers* m, const ScenePath* self,
                                      const SceneLoad* load, Refusal* refusal) {
    node->inherited = (m->inherited && m->inherited->kind == JSON_BOOL && m->inherited->flag) ? 1 : 0;
    if (!m->scene) return true;
    node->scene = text_dup(m->scene->text);
    node->base_values = (PropValue*)mem_zalloc((size_t)node->type->prop_count * sizeof(PropValue));
    for (int32_t k = 0; k < node->type->prop_count; k++)
        node->base_values[k] = prop_value_copy(&node->type->props[k]->initial);
    if (m->base && !scene_read_props(m->base, node, node->base_values, self, load, refusal)) return false;
    double count = (m->base_groups && m->base_groups->kind == JSON_NUMBER) ? trunc(m->base_groups->number) : 0;
    // Held within what an int can say; the group count bounds it below.
    node->base_group_count = count > 0 ? (count < 2147483647.0 ? (int32_t)count : 2147483647) : 0;
    return true;
}

// Step 5: the groups, each a name there once (an instance root's from its
// file included). Many are told apart through a set, not each against all
// before it.
static bool scene_read_groups(JsonValue* groups, SceneNode* node, const ScenePath* self, const SceneLoad* load,
                              Refusal* refusal) {
    if (groups->kind != JSON_LIST)
        return scene_refuse_at(refusal, self, nullptr, "groups is a list of group names.");
    SceneNameSet seen = scene_names_for(node->group_count + groups->count);
    for (int32_t i = 0; seen.slots && i < node->group_count; i++) scene_names_add(&seen, node->groups[i]);
    bool ok = true;
    for (int32_t i = 0; i < groups->count && ok; i++) {
        JsonValue* g = groups->items[i];
        // The set keeps the text's address, which the node takes over as it is.
        const char* name = g->kind == JSON_STRING ? g->text : nullptr;
        ok = name && group_name_check(name, nullptr) &&
             (seen.slots ? scene_names_add(&seen, name) : !node_in_group(node, name));
        if (ok)
            node_append_group_taking(node, scene_text_of(g, load));
        else
            scene_refuse_at(refusal, self, nullptr,
                            "groups is a list of group names, each there once, and entry %d isn't one.", i);
    }
    mem_release(seen.slots);
    return ok;
}

// Reads one node and everything under it; absent after filling the refusal.
static SceneNode* scene_read_node(JsonValue* json, const ScenePath* parent, int32_t index, const SceneLoad* load,
                                  Refusal* refusal) {
    SceneNodeMembers m = {};
    if (!scene_read_shape(json, parent, index, load->snapshot != 0, &m, refusal)) return nullptr;
    // The text stays where it is when the node takes it over, so `self` holds.
    ScenePath self = {parent, m.name->text ? m.name->text : ""};
    SceneNode* node = scene_read_make(&m, &self, load, refusal);
    if (!node) return nullptr;
    // An instance root was counted as its file's root; what this file gives it comes on top.
    bool instance = m.scene && !load->snapshot;
    int64_t counted = (load->tally && instance) ? scene_node_text_cost(node) : 0;
    // Step 3: the values, then steps 4 to 6.
    bool ok = (!m.props || scene_read_props(m.props, node, nullptr, &self, load, refusal)) &&
              (!load->snapshot || scene_read_snapshot_marks(node, &m, &self, load, refusal)) &&
              (!m.groups || scene_read_groups(m.groups, node, &self, load, refusal));
    if (ok && load->tally)
        ok = scene_tally_add(load->tally, instance ? 0 : 1, scene_node_text_cost(node) - counted, &self, refusal);
    if (ok) {
        if (node->base_group_count > node->group_count) node->base_group_count = node->group_count;
        ok = !m.children || scene_read_children(m.children, node, &self, load, refusal);
    }
    if (!ok) {
        node_free(node);
        return nullptr;
    }
    return node;
}

// Less than the shortest a node can be written (a name and a type,
// {"name":"a","type":"Node"}, and a comma): a text shorter than the
// limit's worth of these can't be over it by its own nodes, and isn't
// counted first.
static const size_t k_scene_skim_from = (size_t)SCENE_MAX_NODES * 20;

static SceneNode* scene_read_text(const char* text, size_t length, const char* folder, const char* file,
                                  bool snapshot, Refusal* refusal) {
    Refusal local = {};
    if (!refusal) refusal = &local;
    SceneNode* node = nullptr;
    char* error = nullptr;
    // A text that could hold more nodes than a scene may is counted first,
    // so one far past the limit is refused before it is parsed (which takes
    // ten times its size and seconds a million nodes).
    if (text && !snapshot && length >= k_scene_skim_from) {
        int64_t own = scene_count_text_nodes(text, length, SCENE_MAX_NODES);
        if (own > SCENE_MAX_NODES) {
            SceneTally tally = {};
            tally.file = file;
            scene_tally_add(&tally, own, 0, nullptr, refusal);
            refusal_clear(&local);
            return nullptr;
        }
    }
    JsonValue* doc = text ? json_parse(text, length, &error) : nullptr;
    if (!doc) {
        refusal_set(refusal, "bad_scene", nullptr, nullptr, "The scene isn't JSON. At %s.", error ? error : "");
    } else {
        SceneFileCache files = {};
        SceneTally tally = {};
        tally.file = file;
        SceneLoad load = {};
        load.folder = folder;
        load.snapshot = snapshot ? 1 : 0;
        load.files = &files;
        load.consume = 1;  // the parsed text is this read's alone
        load.tally = snapshot ? nullptr : &tally;
        JsonValue* root = scene_check_top(doc, refusal);
        // Counted from the parsed files first, so a scene too big is refused
        // before any of it is made.
        if (root && load.tally) {
            int64_t count = scene_count_node(root, &load, SCENE_MAX_NODES);
            if (count > SCENE_MAX_NODES && !scene_tally_add(&tally, count, 0, nullptr, refusal)) root = nullptr;
        }
        if (root) node = scene_read_node(root, nullptr, 0, &load, refusal);
        scene_cache_free(&files);
        json_free(doc);
    }
    mem_release(error);
    refusal_clear(&local);
    return node;
}

SceneNode* scene_read(const char* text, size_t length, const char* folder, Refusal* refusal) {
    return scene_read_text(text, length, folder, nullptr, false, refusal);
}

SceneNode* scene_read_named(const char* text, size_t length, const char* file, Refusal* refusal) {
    char* folder = path_folder_of(file);
    SceneNode* node = scene_read_text(text, length, folder, file, false, refusal);
    mem_release(folder);
    return node;
}

SceneNode* scene_read_snapshot(const char* text, size_t length, Refusal* refusal) {
    return scene_read_text(text, length, nullptr, nullptr, true, refusal);
}

SceneNode* scene_load_instance(const char* scene, const char* folder, const char* name, const SceneNode* into,
                               Refusal* refusal) {
    Refusal local = {};
    if (!refusal) refusal = &local;
    SceneNode* node = nullptr;
    ScenePath at = {nullptr, name ? name : ""};
    if (!scene || !scene[0]) {
        scene_refuse_at(refusal, &at, nullptr, "scene is the name of a scene file.");
    } else {
        SceneFileCache files = {};
        SceneTally tally = {};
        tally.instance = at.name;
        tally.scene = scene;
        if (into) scene_tally_tree(&tally, into);
        SceneLoad load = {};
        load.folder = folder;
        load.files = &files;
        load.tally = &tally;
        node = scene_load_at(scene, &load, &at, refusal);
        scene_cache_free(&files);
    }
    refusal_clear(&local);
    return node;
}
