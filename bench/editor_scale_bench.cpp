// Scenes at scale: generated scene files of 10k, 100k and 1M nodes (a tree
// of eight children a node; Node2D, Sprite2D, Label, Camera2D, Control; most
// nodes with a position off its default, sprites with a texture, labels with
// a text, one node in ten in a group), each opened in a headless session and
// worked on as an agent would: open, tree two levels down, set, undo, save.
// Prints the CPU time of each and the resident memory the session holds
// after open and after the edits (bytes a node, and over the file's size),
// so growth that isn't linear shows. A plain program: each step runs a few
// times at most, since one open of a million nodes takes seconds.
//
//     editor_scale_bench            10k, 100k and 1M
//     editor_scale_bench --quick    10k and 100k
#include "command/command_internal.h"
#include "core/files.h"
#include "core/memory.h"
#include "core/runtime.h"
#include "editor/editor.h"
#include "scene/scene.h"
#include "scene/scene_file.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <dlfcn.h>

#include <algorithm>
#include <string>

namespace {

const char* const k_types[] = {"Node2D", "Sprite2D", "Label", "Camera2D", "Control"};

// The file text of a scene of `count` nodes. Node i's parent is (i - 1) / 8,
// so the children of a node are written as one run.
void put_node(std::string* out, int32_t i, int32_t count) {
    const char* type = i == 0 ? "Node2D" : k_types[i % 5];
    *out += "{\"name\":\"";
    *out += i == 0 ? std::string("Main") : "N" + std::to_string(i);
    *out += "\",\"type\":\"";
    *out += type;
    *out += "\"";
    std::string props;
    if (i % 7 != 0 && strcmp(type, "Control") != 0 && strcmp(type, "Label") != 0)
        props += "\"position\":[" + std::to_string(i % 640) + "," + std::to_string(i % 480) + "]";
    if (strcmp(type, "Sprite2D") == 0) props += std::string(props.empty() ? "" : ",") + "\"texture\":\"art/s.png\"";
    if (strcmp(type, "Label") == 0) props += std::string(props.empty() ? "" : ",") + "\"text\":\"Score\"";
    if (!props.empty()) *out += ",\"props\":{" + props + "}";
    if (i != 0 && i % 10 == 0) *out += ",\"groups\":[\"enemies\"]";
    int64_t first = (int64_t)i * 8 + 1;
    if (first < count) {
        *out += ",\"children\":[";
        for (int64_t c = first; c < first + 8 && c < count; c++) {
            if (c != first) *out += ",";
            put_node(out, (int32_t)c, count);
        }
        *out += "]";
    }
    *out += "}";
}

// The process's resident memory, or its peak, in MiB (from /proc: release
// builds allocate with mimalloc, which malloc's own counters don't see).
double resident_mib(const char* field) {
    FILE* f = fopen("/proc/self/status", "rb");
    char line[256];
    double kib = 0;
    size_t n = strlen(field);
    while (f && fgets(line, sizeof line, f))
        if (strncmp(line, field, n) == 0) kib = atof(line + n);
    if (f) fclose(f);
    return kib / 1024.0;
}
double held_mib() { return resident_mib("VmRSS:"); }

// This process's CPU time: the machine is shared, so the wall clock says
// more about the neighbours than about the work.
double cpu_ms() {
    struct timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double)t.tv_sec * 1000.0 + (double)t.tv_nsec / 1e6;
}

// Frees what mimalloc keeps cached for reuse, where it is the allocator, so
// the resident memory measured is what the session holds.
void allocator_collect() {
    void* collect = dlsym(RTLD_DEFAULT, "mi_collect");
    if (collect) ((void (*)(bool))collect)(true);
}

// Where a tree's bytes are, as its blocks ask for them (no allocator overhead).
struct TreeBytes {
    double nodes = 0;     // the node structs
    double values = 0;    // the values kept: those not at the type's initial value
    double initial = 0;   //   of which slots holding the initial value all the same
    double names = 0;
    double lists = 0;     // children and group arrays, at their capacity
    double texts = 0;     // text values and group names
};

void tree_bytes(const SceneNode* node, TreeBytes* b) {
    b->nodes += sizeof(SceneNode);
    b->values += (double)node->slot_capacity * sizeof(PropSlot);
    for (int32_t i = 0; i < node->slot_count; i++) {
        const PropValue* v = &node->slots[i].value;
        if (prop_value_equal(v, &node->type->props[node->slots[i].index]->initial)) b->initial += sizeof(PropSlot);
        if (v->type == PROP_STRING && v->text) b->texts += strlen(v->text) + 1;
    }
    b->names += strlen(node->name) + 1;
    b->lists += (double)node->child_capacity * sizeof(SceneNode*) + (double)node->group_capacity * sizeof(char*);
    for (int32_t i = 0; i < node->group_count; i++) b->texts += strlen(node->groups[i]) + 1;
    for (int32_t i = 0; i < node->child_count; i++) tree_bytes(node->children[i], b);
}

struct Step {
    double ms = 0;
    bool ok = true;
};

// The best of `reps` runs of the line (each must be ok).
Step run_best(Session* s, const std::string& line, int reps) {
    Step step;
    step.ms = 1e300;
    for (int r = 0; r < reps; r++) {
        double t0 = cpu_ms();
        char* out = session_run_line(s, "bench", line.data(), line.size());
        double ms = cpu_ms() - t0;
        if (strncmp(out, "{\"ok\":true", 10) != 0) {
            fprintf(stderr, "editor_scale: %s answered %.200s\n", line.c_str(), out);
            step.ok = false;
        }
        mem_release(out);
        step.ms = std::min(step.ms, ms);
    }
    return step;
}

}  // namespace

int main(int argc, char** argv) {
    // mimalloc hands freed pages back to the system only after a delay, and
    // as MADV_FREE, which leaves them counted as resident until the system
    // needs them: a read of a large scene frees about as much again as the
    // scene keeps, so without this the resident size says more about the
    // allocator's timing than about what the session holds. Set the variable
    // yourself (to mimalloc's default, 100) to see the process as it runs.
    if (!getenv("MIMALLOC_RESET_DELAY")) {
        setenv("MIMALLOC_RESET_DELAY", "0", 1);
        execv("/proc/self/exe", argv);
    }
    bool quick = argc > 1 && strcmp(argv[1], "--quick") == 0;
    char* made = dir_make_temp("qor_editor_scale");
    if (!made) return 1;
    std::string dir = made;
    mem_release(made);
    const int32_t sizes[] = {10000, 100000, 1000000};
    printf("%9s %9s | %9s %9s %9s %9s %9s %9s %9s %9s | %9s %8s %7s %8s | %9s %9s %9s\n", "nodes", "file MiB",
           "open ms", "tree2 ms", "1st set", "set ms", "undo ms", "redo ms", "save ms", "reopen ms", "held MiB", "B/node", "x file", "x saved", "edits MiB",
           "saved MiB", "peak MiB");
    bool all_ok = true;
    std::string where;  // the second table, printed after the first
    for (int32_t count : sizes) {
        if (quick && count > 100000) break;
        std::string text = "{\"format\":\"qor.scene/1\",\"root\":";
        text.reserve((size_t)count * 90);
        put_node(&text, 0, count);
        text += "}\n";
        std::string file = dir + "/scale.qor";
        char* error = nullptr;
        if (!file_write_atomic(file.c_str(), text.data(), text.size(), &error)) {
            fprintf(stderr, "editor_scale: %s\n", error ? error : "can't write the scene");
            mem_release(error);
            return 1;
        }
        double file_mib = (double)text.size() / (1024.0 * 1024.0);
        std::string().swap(text);

        if (getenv("EXP_STAGES")) {
            allocator_collect();
            double r0 = held_mib();
            size_t n = 0; char* err = nullptr;
            char* t = file_read_all(file.c_str(), &n, &err);
            double r1 = held_mib();
            Refusal rf = {};
            SceneNode* root = scene_read(t, n, dir.c_str(), &rf);
            double r2 = held_mib();
            mem_release(t);
            allocator_collect();
            double r3 = held_mib();
            TreeBytes tb; tree_bytes(root, &tb);
            SceneNode* c = node_copy(root); node_free(root); allocator_collect();
            double r4 = held_mib();
            printf("stages MiB: text %.1f, +read %.1f, tree after collect %.1f (blocks %.1f), copied %.1f\n", r1-r0, r2-r0, r3-r0,
                   (tb.nodes+tb.values+tb.names+tb.lists+tb.texts)/1048576.0, r4-r0);
            node_free(c);
        }
        allocator_collect();
        double heap0 = held_mib();
        Session* s = session_new_headless();
        Step open = run_best(s, "{\"op\":\"open\",\"args\":{\"file\":\"" + file + "\"}}", 1);
        allocator_collect();
        double heap_open = held_mib() - heap0;
        TreeBytes b;
        tree_bytes(s->scene, &b);
        // A base that is the saved text's own block is counted once, as saved.
        double base = s->undo_base_shared ? 0.0 : (double)s->undo_base_length, saved = (double)strlen(s->saved_text);
        double rest = heap_open * 1024.0 * 1024.0 -
                      (b.nodes + b.values + b.names + b.lists + b.texts + base + saved);
        char row[512];
        snprintf(row, sizeof row, "%9d | %7.0f %7.0f %8.0f %7.0f %7.0f %7.0f | %7.0f %7.0f | %7.0f\n", count,
                 b.nodes / count, b.values / count, b.initial / count, b.names / count, b.lists / count,
                 b.texts / count, base / count, saved / count, rest / count);
        where += row;
        int reps = count >= 1000000 ? 2 : 5;
        Step tree = run_best(s, R"({"op":"tree","args":{"depth":2}})", reps);
        // Each set gives a new value, so each is a real edit and undo step.
        Step set;
        set.ms = 1e300;
        double first_set_ms = 0;  // the first change after open, which copies the undo base
        for (int r = 0; r < reps; r++) {
            Step one = run_best(s, R"({"op":"set","args":{"path":"Main/N1/N11","prop":"position","value":[)" +
                                       std::to_string(r + 1) + ",7]}}",
                                1);
            if (r == 0) first_set_ms = one.ms;
            set.ms = std::min(set.ms, one.ms);
            set.ok = set.ok && one.ok;
        }
        Step undo = run_best(s, R"({"op":"undo"})", reps);
        Step redo = run_best(s, R"({"op":"redo"})", reps);
        allocator_collect();
        double heap_edits = held_mib() - heap0 - heap_open;
        double peak = resident_mib("VmHWM:");
        Step save = run_best(s, "{\"op\":\"save\",\"args\":{\"file\":\"" + dir + "/saved.qor\"}}", 1);
        allocator_collect();
        double heap_saved = held_mib() - heap0;
        // The saved file opened again, in a session of its own: a file in the
        // form save writes, which becomes the saved text as it stands.
        session_free(s);
        s = session_new_headless();
        allocator_collect();
        Step reopen = run_best(s, "{\"op\":\"open\",\"args\":{\"file\":\"" + dir + "/saved.qor\"}}", 1);
        all_ok = all_ok && open.ok && tree.ok && set.ok && undo.ok && redo.ok && save.ok && reopen.ok;
        // The same scene as the app writes it (indented, as a person reads it).
        FILE* saved_file = fopen((dir + "/saved.qor").c_str(), "rb");
        double saved_mib = 0;
        if (saved_file) {
            fseek(saved_file, 0, SEEK_END);
            saved_mib = (double)ftell(saved_file) / (1024.0 * 1024.0);
            fclose(saved_file);
        }
        printf("%9d %9.1f | %9.1f %9.2f %9.2f %9.2f %9.2f %9.2f %9.1f %9.1f | %9.1f %8.0f %7.2f %8.2f | %9.1f %9.1f %9.1f\n",
               count, file_mib, open.ms, tree.ms, first_set_ms, set.ms, undo.ms, redo.ms, save.ms, reopen.ms, heap_open,
               heap_open * 1024.0 * 1024.0 / count, heap_open / file_mib, saved_mib > 0 ? heap_open / saved_mib : 0.0,
               heap_edits, heap_saved, peak);
        fflush(stdout);
        session_free(s);
        file_delete(file.c_str());
        file_delete((dir + "/saved.qor").c_str());
    }
    printf("mimalloc's reset delay: %s ms\n", getenv("MIMALLOC_RESET_DELAY"));
    printf("times are CPU ms, the best of a few runs (one for open and save); 1st set: the first change after open, which gives the undo base a block of its own; reopen: the saved file opened in a new session; held MiB: what the process's resident memory grew by "
           "with the open session (the tree, its undo base, the saved text); x file: over the generated file's size (JSON "
           "without blanks), x saved: over the same scene as save writes it; edits MiB: what the sets, undos and redos "
           "added; saved MiB: what the session holds after "
           "the save that follows them; peak MiB: the process's peak so far\n");
    printf("\nwhere a node's bytes go after open (bytes a node, as the blocks ask for them):\n");
    printf("%9s | %7s %7s %8s %7s %7s %7s | %7s %7s | %7s\n", "nodes", "node", "values", "initial", "name", "lists",
           "texts", "base", "saved", "rest");
    printf("%s", where.c_str());
    printf("node: the node structs; values: the values a node keeps (those not at its type's initial value), of "
           "which initial: ones at it all the same; lists: children and group arrays; texts: text values and group names; base: "
           "the undo base (the scene's snapshot), 0 while it is the saved text's own block; saved: the saved text (its file form); rest: the allocator's "
           "overhead and what else the session holds\n");
    dir_delete(dir.c_str());
    return all_ok ? 0 : 1;
}
