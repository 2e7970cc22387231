// Input kinds and the checks every command's args pass before its handler
// runs. Calls nothing else in command/.
#include "command/command_internal.h"

#include <math.h>

// One kind's name and the description that refusals show as "should be %s".
struct ArgKindInfo {
    const char* name;
    const char* description;
};

// Indexed directly by the ArgKind value, so the row order is what ties each kind to its name and
// description.
static constexpr ArgKindInfo k_arg_kinds[] = {
    {"string", "a string"},
    {"number", "a number"},
    {"int", "a whole number"},
    {"bool", "true or false"},
    {"vec2", "a list of two numbers"},
    {"object", "an object"},
    {"list", "a list"},
    {"any", "any value"},
};
static constexpr uint32_t k_arg_kind_count = sizeof(k_arg_kinds) / sizeof(k_arg_kinds[0]);

// A kind past the end of the table gives "?" rather than reading beyond it.
const char* arg_kind_name(ArgKind kind) {
    return kind < k_arg_kind_count ? k_arg_kinds[kind].name : "?";
}

const char* arg_kind_description(ArgKind kind) {
    return kind < k_arg_kind_count ? k_arg_kinds[kind].description : "?";
}

// A null value fits no kind, not even ARG_ANY, and an unknown kind accepts nothing.
bool arg_kind_accepts(ArgKind kind, const JsonValue* value) {
    if (!value) return false;
    switch (kind) {
    case ARG_STRING: return value->kind == JSON_STRING;
    case ARG_NUMBER: return value->kind == JSON_NUMBER;
    case ARG_INT:
        // A whole number within k_arg_int_limit: 3.0 passes and 3.5 fails. NaN fails because
        // floor(NaN) never equals NaN, and infinity fails the fabs bound.
        return value->kind == JSON_NUMBER && floor(value->number) == value->number &&
               fabs(value->number) < k_arg_int_limit;
    case ARG_BOOL: return value->kind == JSON_BOOL;
    case ARG_VEC2:
        // The count is checked before items[0] and items[1] are read, so [1] and [1,2,3] are
        // refused without indexing past the list.
        return value->kind == JSON_LIST && value->count == 2 && value->items[0]->kind == JSON_NUMBER &&
               value->items[1]->kind == JSON_NUMBER;
    case ARG_OBJECT: return value->kind == JSON_OBJECT;
    case ARG_LIST: return value->kind == JSON_LIST;
    case ARG_ANY: return true;
    default: return false;
    }
}

const ArgSpec* op_find_input(const OpSpec* opspec, const char* name) {
    // The scan stops at the first unnamed slot or at OP_MAX_INPUTS. With duplicate names, the
    // first match wins.
    for (int i = 0; i < OP_MAX_INPUTS && opspec->input[i].name; i++) {
        if (text_same(opspec->input[i].name, name)) return &opspec->input[i];
    }
    return nullptr;
}

bool arg_in_range(const ArgSpec* input, double value) {
    // The negated comparisons make NaN fail any bound that is set. With neither bound set, every
    // value passes, NaN included.
    if (input->has_min && !(value >= input->min)) return false;
    if (input->has_max && !(value <= input->max)) return false;
    return true;
}

// Example: inputs a and b in alternative 1 and c in alternative 2. Args {a,b} give 1, {a} gives 0
// because alternative 1 is not whole, and {a,b,c} gives 0 because two alternatives are touched.
// Returns 0 when no input has an alternative.
int32_t op_alternative_given(const OpSpec* opspec, const JsonValue* args) {
    // Per alternative: whether each of its inputs is there, and whether any is.
    bool whole[OP_MAX_INPUTS + 1], touched[OP_MAX_INPUTS + 1];
    for (int i = 0; i <= OP_MAX_INPUTS; i++) {
        whole[i] = true;
        touched[i] = false;
    }
    bool any = false;
    for (int i = 0; i < OP_MAX_INPUTS && opspec->input[i].name; i++) {
        int32_t number = opspec->input[i].alternative;
        // Numbers outside 1..OP_MAX_INPUTS belong to no alternative.
        if (number <= 0 || number > OP_MAX_INPUTS) continue;
        any = true;
        if (json_get(args, opspec->input[i].name))
            touched[number] = true;
        else
            whole[number] = false;
    }
    if (!any) return 0;
    int32_t given = 0;
    for (int32_t number = 1; number <= OP_MAX_INPUTS; number++) {
        if (!touched[number]) continue;
        // A second touched alternative, or one given only in part, means no single alternative was
        // given.
        if (given || !whole[number]) return 0;
        given = number;
    }
    return given;
}

// Unlike the OpSpec loops, the inputs here run until an entry with no name, with no OP_MAX_INPUTS
// bound. Every key must name an input of a fitting kind, and every required input must be present.
bool arg_object_fits(const ArgSpec* inputs, const JsonValue* value) {
    if (!value || value->kind != JSON_OBJECT) return false;
    for (int32_t i = 0; i < value->count; i++) {
        const ArgSpec* input = inputs;
        while (input->name && !text_same(input->name, value->keys[i])) input++;
        if (!input->name || !arg_kind_accepts(input->kind, value->items[i])) return false;
    }
    for (const ArgSpec* input = inputs; input->name; input++)
        if (input->required && !json_get(value, input->name)) return false;
    return true;
}

// "nothing", or the input names joined by ", ". A new text.
static char* input_names(const OpSpec* opspec) {
    if (!opspec->input[0].name) return text_dup("nothing");
    StrBuf buf = {};
    for (int i = 0; i < OP_MAX_INPUTS && opspec->input[i].name; i++) {
        if (i > 0) strbuf_append_text(&buf, ", ");
        strbuf_append_text(&buf, opspec->input[i].name);
    }
    return strbuf_take(&buf);
}

JsonValue* session_check_and_run(Session* session, const OpSpec* opspec, const JsonValue* args, Refusal* refusal) {
    if (!args || args->kind != JSON_OBJECT) {  // the request path never gets here without an object
        refusal_set(refusal, "bad_input", nullptr, nullptr, "args is an object of the command's inputs.");
        return nullptr;
    }
    for (int32_t i = 0; i < args->count; i++) {
        const char* key = args->keys[i];
        const JsonValue* value = args->items[i];
        const ArgSpec* input = op_find_input(opspec, key);
        if (!input) {
            // The list of valid names goes into the refusal and is released right after
            // refusal_set has formatted it.
            char* names = input_names(opspec);
            refusal_set(refusal, "bad_input", nullptr, "Run ops to see what each command takes.",
                        "%s takes no input called %s. It takes %s.", opspec->name, key, names);
            mem_release(names);
            return nullptr;
        }
        if (!arg_kind_accepts(input->kind, value)) {
            // The offending value is written back as JSON so the message shows what was sent.
            char* shown = json_write(value);
            refusal_set(refusal, "bad_input", nullptr, nullptr, "%s's %s should be %s, and is %s.", opspec->name,
                        input->name, arg_kind_description(input->kind), shown);
            mem_release(shown);
            return nullptr;
        }
    }
    // Required inputs are checked only after every given key has passed. An unknown or ill-typed
    // key is therefore reported before a missing one.
    for (int i = 0; i < OP_MAX_INPUTS && opspec->input[i].name; i++) {
        const ArgSpec* input = &opspec->input[i];
        if (input->required && !json_get(args, input->name)) {
            refusal_set(refusal, "bad_input", nullptr, nullptr, "%s needs %s: %s", opspec->name, input->name,
                        input->doc ? input->doc : "");
            return nullptr;
        }
    }
    if (!opspec->run) return nullptr;
    return opspec->run(session, args, refusal, opspec->user);
}
