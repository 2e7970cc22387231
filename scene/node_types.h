// The node type catalogue: the fixed list of 32 node types, their single
// inheritance and their typed, ranged properties, flattened once at first use.
#pragma once
#include <stdint.h>
#include "scene/props.h"

enum {
    NODE_CLASS_COUNT = 32,
    NODE_CLASS_MAX_PROPS = 48,  // room in a flattened list; LineEdit's 36 is the largest
};

// One node type. Records are static and live for the whole run; everything
// that refers to a type or a property holds a reference into the catalogue.
struct NodeClass {
    const char* name;             // unique, case-sensitive
    const char* base_name;        // absent only for Node
    const char* doc;
    const PropSpec* own_props;    // what this type adds, in declaration order
    int32_t own_count;
    const PropSpec* overrides;    // inherited properties whose definition it replaces
    int32_t override_count;
    // Filled when the catalogue is first used:
    const NodeClass* base;
    const PropSpec* props[NODE_CLASS_MAX_PROPS];     // flattened list
    const NodeClass* owners[NODE_CLASS_MAX_PROPS];   // the type that declared each entry
    int32_t prop_count;
};

int32_t node_class_count(void);
// The type at that place in the table, or absent outside 0..31. Initialises first.
const NodeClass* node_class_at(int32_t index);
// The type of that exact name, or absent (also for an absent name). Initialises first.
const NodeClass* node_class_find(const char* name);
// True when the type or one of its ancestors is called `name`.
bool node_class_is(const NodeClass* type, const char* name);
// The property's place in the type's flattened list, or -1.
int32_t node_class_prop_index(const NodeClass* type, const char* prop_name);
