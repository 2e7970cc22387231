// Looking types up in the catalogue, and flattening it once at first use.
#include "scene/node_types.h"

#include <string.h>

// The table itself, in node_types_table.cpp.
extern NodeClass g_node_classes[NODE_CLASS_COUNT];

// Guards node_classes_init. The lookups by name or index call it first; node_class_is and
// node_class_prop_index expect a type those lookups already returned.
static bool g_node_classes_ready = false;

// Each type gets its base's flattened list (inherited entries keep the base's
// order and declaring owner), with its overrides swapped in where the names
// match, then its own properties.
static void node_classes_init(void) {
    if (g_node_classes_ready) return;
    // Set before the work starts and never cleared, so the flattening runs once per run.
    g_node_classes_ready = true;
    for (int32_t i = 0; i < NODE_CLASS_COUNT; i++) {
        NodeClass* type = &g_node_classes[i];
        type->prop_count = 0;
        type->base = nullptr;
        if (type->base_name) {
            // Only earlier entries are searched, so a base must stand before its derived types. A
            // base_name matched nowhere earlier leaves base null, and the list starts empty.
            for (int32_t j = 0; j < i; j++) {
                if (strcmp(g_node_classes[j].name, type->base_name) == 0) {
                    type->base = &g_node_classes[j];
                    break;
                }
            }
        }
        // The base was flattened on an earlier pass of this loop, so copying its list brings in
        // every ancestor's entries along with their owners.
        if (type->base) {
            for (int32_t k = 0; k < type->base->prop_count; k++) {
                type->props[k] = type->base->props[k];
                type->owners[k] = type->base->owners[k];
            }
            type->prop_count = type->base->prop_count;
        }
        // Each override replaces the entry of the same name and keeps that entry's place and
        // declaring owner. An override that matches nothing changes nothing.
        for (int32_t o = 0; o < type->override_count; o++) {
            for (int32_t k = 0; k < type->prop_count; k++) {
                if (strcmp(type->props[k]->name, type->overrides[o].name) == 0) {
                    type->props[k] = &type->overrides[o];
                }
            }
        }
        // Own entries go after the inherited ones. Once 48 are held, further ones are not added.
        for (int32_t p = 0; p < type->own_count && type->prop_count < NODE_CLASS_MAX_PROPS; p++) {
            type->props[type->prop_count] = &type->own_props[p];
            type->owners[type->prop_count] = type;
            type->prop_count++;
        }
    }
}

int32_t node_class_count(void) { return NODE_CLASS_COUNT; }

const NodeClass* node_class_at(int32_t index) {
    node_classes_init();
    if (index < 0 || index >= NODE_CLASS_COUNT) return nullptr;
    return &g_node_classes[index];
}

const NodeClass* node_class_find(const char* name) {
    node_classes_init();
    if (!name) return nullptr;
    for (int32_t i = 0; i < NODE_CLASS_COUNT; i++) {
        const char* candidate = g_node_classes[i].name;
        // Comparing first characters skips most strcmp calls.
        if (candidate[0] == name[0] && strcmp(candidate, name) == 0) return &g_node_classes[i];
    }
    return nullptr;
}

bool node_class_is(const NodeClass* type, const char* name) {
    if (!name) return false;
    // Follows base links up to Node, whose base is null. A null type gives false.
    for (; type; type = type->base) {
        if (strcmp(type->name, name) == 0) return true;
    }
    return false;
}

int32_t node_class_prop_index(const NodeClass* type, const char* prop_name) {
    if (!type || !prop_name) return -1;
    for (int32_t k = 0; k < type->prop_count; k++) {
        const char* name = type->props[k]->name;
        // k is a place in the flattened list, so the same index also picks the entry's owner in
        // owners.
        if (name[0] == prop_name[0] && strcmp(name, prop_name) == 0) return k;
    }
    return -1;
}
