// The scene tree: making, copying and freeing nodes, children, names and
// paths, groups, matching for find, instance marks and signal connections.
#include "scene/scene.h"

#include <stdio.h>
#include <string.h>

// The suggested fix that both node_name_check and group_name_check pass to refusal_set under the
// code "bad_name".
static const char* k_name_fix = "Use letters, digits, spaces, _ or -.";

// --- Nodes and children ----------------------------------------------------

// One counter for every tree, so no two trees (nor one tree at two moments)
// share a stamp; atomic since trees are built on more than one thread.
static uint64_t g_node_stamp;

// The add returns the value after the increment, so the first stamp is 1 and no stamp is ever 0.
// Relaxed ordering is enough here, because each atomic add still yields a distinct value.
static uint64_t node_next_stamp(void) { return __atomic_add_fetch(&g_node_stamp, 1, __ATOMIC_RELAXED); }

// The zeroed block leaves parent, children, groups, slots, connections, base_values, inherited and
// emit_depth all empty or zero. Each node also starts with a stamp no other node has had.
static SceneNode* node_alloc(const NodeClass* type) {
    SceneNode* node = (SceneNode*)mem_zalloc(sizeof(SceneNode));
    node->type = type;
    node->stamp = node_next_stamp();
    return node;
}

// Only the root's stamp counts for the whole tree, so every touch climbs to it.
static SceneNode* node_root(SceneNode* node) {
    while (node->parent) node = node->parent;
    return node;
}

// Callers keep this value and compare it later to learn whether anything under the root changed. A
// null node gives 0, which no real stamp equals.
uint64_t node_stamp(const SceneNode* node) {
    if (!node) return 0;
    while (node->parent) node = node->parent;
    return node->stamp;
}

// This records no run of own touches, so afterwards the root's stamp no longer equals the run's
// `to`. A later node_changed_alone for this tree then returns null.
void node_touch(SceneNode* node) {
    if (node) node_root(node)->stamp = node_next_stamp();
}

// The run of own-field touches last made on this thread: all of `node`, in
// the tree of `root`, which went from stamp `from` to `to` through them.
struct NodeOwnTouches {
    // The tree the run was made in, so a run from another tree is never taken for this one.
    const SceneNode* root;
    // The one node whose own fields every touch in the run changed.
    SceneNode* node;
    // `from` is the root's stamp before the run's first touch, and `to` is its stamp after the
    // last one.
    uint64_t from, to;
};

// Each thread records only its own run and never sees another thread's.
static thread_local NodeOwnTouches g_own_touches;

// This works like node_touch but also records that only this node's own fields changed.
void node_touch_own(SceneNode* node) {
    if (!node) return;
    SceneNode* root = node_root(node);
    uint64_t was = root->stamp;
    root->stamp = node_next_stamp();
    NodeOwnTouches* t = &g_own_touches;
    // The run grows only when the same node in the same tree is touched again and no other touch
    // came in between. For example, touching A takes the root from 10 to 11, and touching A again
    // takes it from 11 to 12, so the run is {root, A, 10, 12}. Touching B next starts a new run.
    if (t->root == root && t->node == node && t->to == was) {
        t->to = root->stamp;
    } else {
        *t = NodeOwnTouches{root, node, was, root->stamp};
    }
}

// This returns the node when every change to the tree after stamp `since` was an own-field touch
// of that one node, and null otherwise. With the run {root, A, 10, 12}: since = 10 or 11 gives A;
// since = 9 gives null, as changes before the run are unknown; since = 12 also gives A.
SceneNode* node_changed_alone(SceneNode* root, uint64_t since) {
    const NodeOwnTouches* t = &g_own_touches;
    // The tree's stamp still being the run's last proves the run's node is
    // in it, unchanged in place; stamps are never reused, so a stamp the
    // tree had between the run's ends is one of the run's.
    if (!root || t->root != root || root->stamp != t->to || since < t->from || since > t->to) return nullptr;
    return t->node;
}

// A copy of a value whose empty text stays absent: it reads as "" all the same
// and needs no block of its own.
static PropValue node_value_copy(const PropValue* value) {
    // The struct copy carries every non-text field, and the text pointer is replaced just below.
    PropValue copy = *value;
    bool text = value->type == PROP_STRING && value->text && value->text[0];
    // Non-string values and empty strings both end up with a null text.
    copy.text = text ? text_dup(value->text) : nullptr;
    return copy;
}

SceneNode* node_new(const NodeClass* type, const char* name) {
    if (!type) return nullptr;
    // A null name becomes the empty name. The name is copied, not checked.
    return node_new_taking(type, text_dup(name ? name : ""));
}

// The function owns `name` from the call on and releases it even when it fails, so the caller
// never frees it.
SceneNode* node_new_taking(const NodeClass* type, char* name) {
    if (!type) {
        mem_release(name);
        return nullptr;
    }
    SceneNode* node = node_alloc(type);
    node->name = name ? name : text_dup("");
    return node;
}

// The slot of property k, or where it would go: slots are few, in index order.
static int32_t node_slot_at(const SceneNode* node, int32_t k) {
    // The slots are kept sorted by property index, so the scan stops at the first index not below
    // k. With slot indexes {2, 5}: k = 4 gives 1 (not held), k = 5 gives 1 (held), and k = 9 gives
    // 2.
    int32_t i = 0;
    while (i < node->slot_count && node->slots[i].index < k) i++;
    return i;
}

static bool node_slot_holds(const SceneNode* node, int32_t i, int32_t k) {
    return i < node->slot_count && node->slots[i].index == k;
}

// A new slot for property k at place i, its value left for the caller. Room
// for one more, exactly: most nodes get one or two values once.
static PropSlot* node_slot_insert(SceneNode* node, int32_t i, int32_t k) {
    // Capacity grows by exactly one, so each insert into a full array resizes it.
    if (node->slot_count == node->slot_capacity) {
        node->slot_capacity = node->slot_count + 1;
        node->slots = (PropSlot*)mem_resize(node->slots, (size_t)node->slot_capacity * sizeof(PropSlot));
    }
    // When i equals slot_count, this moves nothing. The new slot's value is left unset until the
    // caller writes it.
    memmove(&node->slots[i + 1], &node->slots[i], (size_t)(node->slot_count - i) * sizeof(PropSlot));
    node->slot_count++;
    node->slots[i].index = k;
    return &node->slots[i];
}

// Precondition: k is a valid property index of the node's type. The pointer stays good only until
// the node's slots are next inserted or removed.
const PropValue* node_value(const SceneNode* node, int32_t k) {
    int32_t i = node_slot_at(node, k);
    return node_slot_holds(node, i, k) ? &node->slots[i].value : &node->type->props[k]->initial;
}

// This creates a slot holding a copy of the initial value, so the caller can edit it in place.
// Such a slot may still equal the initial value, which the writer skips. No stamp is touched here.
PropValue* node_value_mut(SceneNode* node, int32_t k) {
    int32_t i = node_slot_at(node, k);
    if (!node_slot_holds(node, i, k)) {
        node_slot_insert(node, i, k)->value = prop_value_copy(&node->type->props[k]->initial);
    }
    return &node->slots[i].value;
}

// The function owns `value` from the call on. Setting the initial value removes the slot, so
// values set this way never sit in a slot equal to their initial.
void node_set_value_taking(SceneNode* node, int32_t k, PropValue value) {
    int32_t i = node_slot_at(node, k);
    bool held = node_slot_holds(node, i, k);
    if (prop_value_equal(&value, &node->type->props[k]->initial)) {
        prop_value_free(&value);
        if (!held) return;
        prop_value_free(&node->slots[i].value);
        // Closing the gap keeps the slots in index order.
        memmove(&node->slots[i], &node->slots[i + 1], (size_t)(node->slot_count - i - 1) * sizeof(PropSlot));
        node->slot_count--;
        return;
    }
    if (held) prop_value_free(&node->slots[i].value);
    else node_slot_insert(node, i, k);
    node->slots[i].value = value;
}

// `into` must hold `count` values, and empty texts stay null through node_value_copy.
static void node_copy_values(PropValue* into, const PropValue* from, int32_t count) {
    for (int32_t k = 0; k < count; k++) into[k] = node_value_copy(&from[k]);
}

// Releases the values' texts; the array itself is the caller's to release.
static void node_free_texts(PropValue* values, int32_t count) {
    if (!values) return;
    for (int32_t k = 0; k < count; k++) prop_value_free(&values[k]);
}

// The function frees the node and its whole subtree. It does not remove the node from its parent's
// list, so a node with a parent must be detached first.
void node_free(SceneNode* node) {
    if (!node) return;
    for (int32_t i = 0; i < node->child_count; i++) {
        // The child is freed together with this node, so its parent link is cleared first.
        node->children[i]->parent = nullptr;
        node_free(node->children[i]);
    }
    mem_release(node->children);
    // Unlinking in both directions comes before any release, so no connected node is left pointing
    // at this one.
    node_disconnect_all(node);
    // Entries kept because an emission was still running still own their signal texts.
    for (int32_t i = 0; i < node->connection_count; i++) mem_release(node->connections[i].signal);
    mem_release(node->connections);
    mem_release(node->connected_from);
    for (int32_t i = 0; i < node->group_count; i++) mem_release(node->groups[i]);
    mem_release(node->groups);
    for (int32_t i = 0; i < node->slot_count; i++) prop_value_free(&node->slots[i].value);
    mem_release(node->slots);
    // base_values, when present, holds one value per property of the type.
    node_free_texts(node->base_values, node->type->prop_count);
    mem_release(node->base_values);
    mem_release(node->scene);
    mem_release(node->name);
    mem_release(node);
}

// The copy is a deep copy of the subtree with fresh stamps and no parent. Signal connections and
// back links are not copied, so the copy starts with none.
SceneNode* node_copy(const SceneNode* node) {
    if (!node) return nullptr;
    const NodeClass* type = node->type;
    SceneNode* copy = node_alloc(type);
    copy->name = text_dup(node->name);
    if (node->slot_count > 0) {
        // Resizing from null allocates a new array, sized to exactly the source's slot count.
        copy->slots = (PropSlot*)mem_resize(nullptr, (size_t)node->slot_count * sizeof(PropSlot));
        copy->slot_count = copy->slot_capacity = node->slot_count;
        for (int32_t i = 0; i < node->slot_count; i++) {
            copy->slots[i].index = node->slots[i].index;
            copy->slots[i].value = node_value_copy(&node->slots[i].value);
        }
    }
    // The source's groups are good and each there once already: no check
    // against those copied so far, which would cost a pass per group.
    mem_reserve(&copy->groups, &copy->group_capacity, node->group_count);
    // Each append also counts as an own-field touch of the copy.
    for (int32_t i = 0; i < node->group_count; i++) node_append_group_taking(copy, text_dup(node->groups[i]));
    copy->scene = text_dup(node->scene);
    copy->base_group_count = node->base_group_count;
    copy->inherited = node->inherited;
    if (node->base_values) {
        // The zeroed block leaves every value empty before the copies fill it in.
        copy->base_values = (PropValue*)mem_zalloc((size_t)type->prop_count * sizeof(PropValue));
        node_copy_values(copy->base_values, node->base_values, type->prop_count);
    }
    // An index of -1 appends, so the children keep their order. Each insert gives the copy's tree
    // a new stamp.
    for (int32_t i = 0; i < node->child_count; i++) node_insert_child(copy, node_copy(node->children[i]), -1);
    return copy;
}

// A negative index, or one at or past the end, appends. With 3 children, index 7 becomes 3, while
// index 1 moves children 1 and 2 to 2 and 3. The child's old parent list is not changed, so the
// child must have no parent yet.
void node_insert_child(SceneNode* parent, SceneNode* child, int32_t index) {
    if (!parent || !child) return;
    // Room for one more child is made before the move writes one slot past the current end.
    mem_reserve(&parent->children, &parent->child_capacity, parent->child_count + 1);
    if (index < 0 || index >= parent->child_count) index = parent->child_count;
    memmove(&parent->children[index + 1], &parent->children[index],
            (size_t)(parent->child_count - index) * sizeof(SceneNode*));
    parent->children[index] = child;
    parent->child_count++;
    child->parent = parent;
    // Only the root's stamp changes, and the child's own stamp is no longer read once it has a
    // parent.
    node_touch(parent);
}

// The node leaves its parent's list and becomes the root of a tree of its own.
void node_detach(SceneNode* node) {
    if (!node || !node->parent) return;
    SceneNode* parent = node->parent;
    for (int32_t i = 0; i < parent->child_count; i++) {
        if (parent->children[i] != node) continue;
        memmove(&parent->children[i], &parent->children[i + 1],
                (size_t)(parent->child_count - i - 1) * sizeof(SceneNode*));
        parent->child_count--;
        break;
    }
    node_touch(parent);
    node->parent = nullptr;
    // A fresh stamp keeps the new tree from matching any stamp saved earlier, including one from a
    // time the node was a root before.
    node->stamp = node_next_stamp();
}

// `name` need not end at `length`, because the child's name must end exactly there. Among children
// with the same name, the first in order is returned.
static SceneNode* node_child_named_n(const SceneNode* node, const char* name, size_t length) {
    for (int32_t i = 0; i < node->child_count; i++) {
        const char* child = node->children[i]->name;
        if (strncmp(child, name, length) == 0 && child[length] == 0) return node->children[i];
    }
    return nullptr;
}

SceneNode* node_child_named(const SceneNode* node, const char* name) {
    if (!node || !name) return nullptr;
    return node_child_named_n(node, name, strlen(name));
}

// A path starts with the root's own name. For example, "Main/Player/Gun" needs a root named Main,
// then its child Player, then that child's child Gun. A trailing "/" or a leading "/" yields an
// empty segment, which matches nothing.
SceneNode* node_find_path(SceneNode* root, const char* path) {
    if (!root || !path) return nullptr;
    const char* cut = strchr(path, '/');
    size_t length = cut ? (size_t)(cut - path) : strlen(path);
    // The length check comes first, so a root whose name only begins with the segment is refused.
    if (strlen(root->name) != length || memcmp(root->name, path, length) != 0) return nullptr;
    SceneNode* node = root;
    while (cut) {
        const char* segment = cut + 1;
        cut = strchr(segment, '/');
        length = cut ? (size_t)(cut - segment) : strlen(segment);
        // An empty segment names nothing: no node has an empty name.
        if (length == 0) return nullptr;
        node = node_child_named_n(node, segment, length);
        if (!node) return nullptr;
    }
    return node;
}

// The caller releases the returned text, as node_find_matching does.
char* node_path(const SceneNode* node) { return node_join_names(node); }

// A root, a null node and a first child all give 0.
int32_t node_index(const SceneNode* node) {
    if (!node || !node->parent) return 0;
    for (int32_t i = 0; i < node->parent->child_count; i++) {
        if (node->parent->children[i] == node) return i;
    }
    return 0;
}

// This is true when `other` is the node itself or any of its ancestors.
bool node_is_under(const SceneNode* node, const SceneNode* other) {
    for (; node; node = node->parent) {
        if (node == other) return true;
    }
    return false;
}

// The count includes the node itself, so a leaf gives 1.
int32_t node_count(const SceneNode* node) {
    if (!node) return 0;
    int32_t count = 1;
    for (int32_t i = 0; i < node->child_count; i++) count += node_count(node->children[i]);
    return count;
}

bool node_name_check(const char* name, Refusal* refusal) {
    const char* message = nullptr;
    if (!name || !name[0]) {
        message = "A node's name can't be empty.";
    } else if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
        message = "A node can't be called . or ..";
    } else if (strlen(name) > NODE_NAME_MAX) {
        message = "A node's name can be 200 bytes at most.";
    } else {
        // The last offending byte decides the message.
        for (const unsigned char* p = (const unsigned char*)name; *p; p++) {
            if (*p == '/') message = "A node's name can't have a / in it, since paths are names joined by /.";
            else if (*p < 0x20 || *p == 0x7F) message = "A node's name can't have control characters in it.";
        }
    }
    if (!message) return true;
    if (refusal) refusal_set(refusal, "bad_name", nullptr, k_name_fix, "%s", message);
    return false;
}

// The function returns a name no child of `parent` has, cut to NODE_NAME_MAX at a UTF-8 boundary.
// The caller releases it.
char* node_free_child_name(const SceneNode* parent, const char* wanted) {
    if (!wanted) wanted = "";
    size_t length = text_utf8_cut(wanted, strlen(wanted), NODE_NAME_MAX);
    // A free name, or no parent at all, returns the wanted name unchanged apart from the cut.
    if (!parent || !node_child_named_n(parent, wanted, length)) return text_dup_n(wanted, length);
    size_t stem = length;
    while (stem > 1 && wanted[stem - 1] >= '0' && wanted[stem - 1] <= '9') stem--;
    char number[16];
    // The loop ends because the parent has only finitely many children to collide with.
    for (int32_t n = 2;; n++) {
        int digits = snprintf(number, sizeof number, "%d", n);
        // Shorten the stem when the number wouldn't fit, so the name stays valid.
        size_t keep = text_utf8_cut(wanted, stem, NODE_NAME_MAX - (size_t)digits);
        char* candidate = text_printf("%.*s%s", (int)keep, wanted, number);
        if (!node_child_named(parent, candidate)) return candidate;
        mem_release(candidate);
    }
}

// The climb stops at the first ancestor that isn't inherited. For Level > Door > Hinge > Pin,
// where only Hinge and Pin are inherited, starting from Pin gives Door. A node that isn't
// inherited gives null.
SceneNode* node_instance_root(SceneNode* node) {
    if (!node || !node->inherited) return nullptr;
    while (node->parent && node->inherited) node = node->parent;
    return node;
}

// Only the leading run of inherited children is counted, so an inherited child after an own one is
// not.
int32_t node_inherited_prefix(const SceneNode* node) {
    if (!node) return 0;
    int32_t count = 0;
    while (count < node->child_count && node->children[count]->inherited) count++;
    return count;
}

static void node_mark_inherited_below(SceneNode* node) {
    node->inherited = 1;
    for (int32_t i = 0; i < node->child_count; i++) node_mark_inherited_below(node->children[i]);
}

// The tree is touched once for the whole subtree, not once per node.
void node_mark_inherited(SceneNode* node) {
    if (!node) return;
    node_mark_inherited_below(node);
    node_touch(node);
}

// --- Groups -------------------------------------------------------------------

bool group_name_check(const char* name, Refusal* refusal) {
    const char* message = nullptr;
    if (!name || !name[0]) {
        message = "A group's name can't be empty.";
    } else if (strlen(name) > NODE_NAME_MAX) {
        message = "A group's name can be 200 bytes at most.";
    } else {
        for (const unsigned char* p = (const unsigned char*)name; *p; p++) {
            if (*p < 0x20 || *p == 0x7F) {
                message = "A group's name can't have control characters in it.";
                break;
            }
        }
    }
    if (!message) return true;
    if (refusal) refusal_set(refusal, "bad_name", nullptr, k_name_fix, "%s", message);
    return false;
}

bool node_in_group(const SceneNode* node, const char* name) {
    if (!node || !name) return false;
    for (int32_t i = 0; i < node->group_count; i++) {
        // The match is exact and case-sensitive.
        if (strcmp(node->groups[i], name) == 0) return true;
    }
    return false;
}

// The function owns `name` from the call on. The name is neither checked nor compared with
// existing groups, so the caller must ensure it is valid and new. Groups count as own fields, so
// this is an own-field touch.
void node_append_group_taking(SceneNode* node, char* name) {
    mem_reserve(&node->groups, &node->group_capacity, node->group_count + 1);
    node->groups[node->group_count++] = name;
    node_touch_own(node);
}

bool node_add_group(SceneNode* node, const char* name) {
    // Invalid names and groups the node already has are both refused with false.
    if (!node || !name || !group_name_check(name, nullptr) || node_in_group(node, name)) return false;
    node_append_group_taking(node, text_dup(name));
    return true;
}

bool node_remove_group(SceneNode* node, const char* name) {
    if (!node || !name) return false;
    for (int32_t i = 0; i < node->group_count; i++) {
        if (strcmp(node->groups[i], name) != 0) continue;
        mem_release(node->groups[i]);
        // The remaining groups keep their order.
        memmove(&node->groups[i], &node->groups[i + 1], (size_t)(node->group_count - i - 1) * sizeof(char*));
        node->group_count--;
        node_touch_own(node);
        return true;
    }
    return false;
}

// The walk is pre-order, so a node comes before its descendants.
static void node_collect_walk(SceneNode* node, const char* group, SceneNode*** list, int32_t* count,
                              int32_t* capacity) {
    if (node_in_group(node, group)) {
        mem_reserve(list, capacity, *count + 1);
        (*list)[(*count)++] = node;
    }
    for (int32_t i = 0; i < node->child_count; i++) node_collect_walk(node->children[i], group, list, count, capacity);
}

// The caller releases the array. When nothing matches, it is null and the count is 0.
SceneNode** node_collect_group(SceneNode* node, const char* group, int32_t* out_count) {
    SceneNode** list = nullptr;
    int32_t count = 0, capacity = 0;
    if (node && group) node_collect_walk(node, group, &list, &count, &capacity);
    if (out_count) *out_count = count;
    return list;
}

// --- Matching ---------------------------------------------------------------------

static char node_fold(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; }

// This is an ASCII case-insensitive substring test. For example, "PlayerGun" has "gun". Bytes
// outside A–Z must match exactly, and an empty part matches any name.
static bool node_name_has(const char* name, const char* part) {
    size_t n = strlen(name), m = strlen(part);
    for (size_t start = 0; start + m <= n; start++) {
        size_t i = 0;
        while (i < m && node_fold(name[start + i]) == node_fold(part[i])) i++;
        if (i == m) return true;
    }
    return false;
}

// A null filter is skipped, and so is an empty name_part. Matching paths are pushed into `result`
// in pre-order.
void node_find_matching(JsonValue* result, const SceneNode* node, const char* type_name, const char* name_part,
                        const char* group) {
    if (!result || !node) return;
    bool match = (!type_name || node_class_is(node->type, type_name)) &&
                 (!name_part || !name_part[0] || node_name_has(node->name, name_part)) &&
                 (!group || node_in_group(node, group));
    if (match) {
        char* path = node_path(node);
        json_push(result, json_new_string(path));
        mem_release(path);
    }
    for (int32_t i = 0; i < node->child_count; i++)
        node_find_matching(result, node->children[i], type_name, name_part, group);
}

// --- Signal connections ------------------------------------------------------

// Drops entries whose target was cleared, keeping the rest in order.
static void node_compact_connections(SceneNode* node) {
    int32_t kept = 0;
    for (int32_t i = 0; i < node->connection_count; i++) {
        // Compaction only copies entries down and keeps their order.
        if (node->connections[i].target) node->connections[kept++] = node->connections[i];
        else mem_release(node->connections[i].signal);
    }
    node->connection_count = kept;
}

// One entry is removed per call, to match the one node_connect added. Swapping with the last entry
// means the back links don't keep their order.
static void node_forget_source(SceneNode* target, SceneNode* source) {
    for (int32_t i = 0; i < target->connected_from_count; i++) {
        if (target->connected_from[i] != source) continue;
        target->connected_from[i] = target->connected_from[--target->connected_from_count];
        return;
    }
}

// The same signal, target and callback are refused a second time. Cleared entries have a null
// target, so they never count as duplicates.
bool node_connect(SceneNode* node, const char* signal, SceneNode* target, NodeSignalFn callback) {
    if (!node || !signal || !signal[0] || !target || !callback) return false;
    for (int32_t i = 0; i < node->connection_count; i++) {
        const NodeConnection* c = &node->connections[i];
        if (c->target == target && c->callback == callback && strcmp(c->signal, signal) == 0) return false;
    }
    mem_reserve(&node->connections, &node->connection_capacity, node->connection_count + 1);
    NodeConnection* c = &node->connections[node->connection_count++];
    c->signal = text_dup(signal);
    c->target = target;
    c->callback = callback;
    mem_reserve(&target->connected_from, &target->connected_from_capacity, target->connected_from_count + 1);
    // The back link lets node_disconnect_all, run when the target is freed, find this node and
    // clear the entries aimed at it.
    target->connected_from[target->connected_from_count++] = node;
    return true;
}

// The callback must match as well, so a connection is removed only by the exact triple.
bool node_disconnect(SceneNode* node, const char* signal, SceneNode* target, NodeSignalFn callback) {
    if (!node || !signal || !target) return false;
    for (int32_t i = 0; i < node->connection_count; i++) {
        NodeConnection* c = &node->connections[i];
        if (c->target != target || c->callback != callback || strcmp(c->signal, signal) != 0) continue;
        node_forget_source(target, node);
        // The entry is cleared in place instead of removed, so an emission in progress keeps valid
        // indexes. Compaction waits until no emission on this node is running.
        c->target = nullptr;
        if (node->emit_depth == 0) node_compact_connections(node);
        return true;
    }
    return false;
}

// The function returns how many callbacks it called. emit_depth counts nested emissions on this
// node, so only the outermost one compacts.
int32_t node_emit(SceneNode* node, const char* signal, void* arg) {
    if (!node || !signal) return 0;
    node->emit_depth++;
    int32_t calls = 0;
    int32_t count = node->connection_count;  // connections added by a callback wait for the next emission
    for (int32_t i = 0; i < count; i++) {
        // Re-read each time: a callback may have grown the list.
        NodeConnection c = node->connections[i];
        // A connection cleared by an earlier callback in the same emission is skipped.
        if (!c.target || strcmp(c.signal, signal) != 0) continue;
        c.callback(c.target, node, arg);
        calls++;
    }
    node->emit_depth--;
    if (node->emit_depth == 0) node_compact_connections(node);
    return calls;
}

// A null signal counts every live connection, and cleared entries are never counted.
int32_t node_connection_count(const SceneNode* node, const char* signal) {
    if (!node) return 0;
    int32_t count = 0;
    for (int32_t i = 0; i < node->connection_count; i++) {
        const NodeConnection* c = &node->connections[i];
        if (c->target && (!signal || strcmp(c->signal, signal) == 0)) count++;
    }
    return count;
}

// This unlinks the node as a source and as a target, so no other node is left holding a pointer to
// it.
void node_disconnect_all(SceneNode* node) {
    if (!node) return;
    for (int32_t i = 0; i < node->connection_count; i++) {
        NodeConnection* c = &node->connections[i];
        if (!c->target) continue;
        node_forget_source(c->target, node);
        c->target = nullptr;
    }
    if (node->emit_depth == 0) node_compact_connections(node);
    // A source appears here once per connection it has to this node. Its later visits find nothing
    // left to clear.
    for (int32_t i = 0; i < node->connected_from_count; i++) {
        SceneNode* source = node->connected_from[i];
        for (int32_t k = 0; k < source->connection_count; k++) {
            if (source->connections[k].target == node) source->connections[k].target = nullptr;
        }
        if (source->emit_depth == 0) node_compact_connections(source);
    }
    // The back-link array is kept, only emptied.
    node->connected_from_count = 0;
}
