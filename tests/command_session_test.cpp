// Sessions and the registry: making and freeing, registering, lookup, status
// hooks, notes, and the ops and quit commands.
#include "tests/command_fake.h"
#include "tests/command_ops_view.h"

#include <string>

namespace {

TEST_F(CommandTest, NewSessionOwnsItsSceneAndStartsSaved) {
    EXPECT_STREQ(s->mode, "headless");
    char* form = scene_write_file_form(s->scene);
    EXPECT_STREQ(s->saved_text, form);
    mem_release(form);
    EXPECT_FALSE(session_unsaved(s));
    EXPECT_EQ(s->scene_file, nullptr);
    EXPECT_EQ(s->selection, nullptr);
    EXPECT_EQ(s->last_seq, 0u);
    EXPECT_EQ(s->undo.count + s->redo.count + s->log_count, 0u);
    EXPECT_EQ(s->registry_count, sizeof(fake::table) / sizeof(fake::table[0]));
    EXPECT_FALSE(s->quit);
    session_free(nullptr);  // harmless
}

TEST_F(CommandTest, RegistryKeepsOrderRepeatsAndRemovals) {
    Session* r = session_create("app", node_new(node_class_find("Node"), "Main"));
    EXPECT_EQ(session_find_op(r, "ops"), nullptr);
    // Copies, not pointers into the caller's record.
    OpSpec first = fake::silent;
    first.doc = "First.";
    session_register(r, &first);
    first.doc = "Changed after registering.";
    OpSpec second = fake::silent;
    second.doc = "Second.";
    session_register(r, &second);
    for (int i = 0; i < 20; i++) session_register(r, &op_spec_ops);  // past the first room of 8
    EXPECT_EQ(r->registry_count, 22u);
    EXPECT_STREQ(session_find_op(r, "silent")->doc, "First.");
    EXPECT_EQ(session_find_op(r, nullptr), nullptr);
    EXPECT_EQ(session_find_op(r, "Silent"), nullptr);

    session_unregister(r, "silent");
    EXPECT_STREQ(session_find_op(r, "silent")->doc, "Second.");
    EXPECT_STREQ(r->registry[0].name, "silent");
    EXPECT_STREQ(r->registry[1].name, "ops");
    EXPECT_EQ(r->registry_count, 21u);
    session_unregister(r, "nosuch");
    session_unregister(r, nullptr);
    EXPECT_EQ(r->registry_count, 21u);
    session_unregister(r, "silent");
    EXPECT_EQ(session_find_op(r, "silent"), nullptr);
    session_free(r);
}

void hook_add(Session*, JsonValue* status, void* user) {
    json_set_number(status, (const char*)user, json_get(status, "calls") ? 1 : 0);
    json_set_bool(status, "calls", true);
}

TEST_F(CommandTest, StatusHooksStopAtFour) {
    static const char* const names[] = {"h1", "h2", "h3", "h4", "h5"};
    for (const char* name : names) session_add_status_hook(s, hook_add, (void*)name);
    session_add_status_hook(s, nullptr, nullptr);
    EXPECT_EQ(s->status_hook_count, 4u);
    JsonValue* status = json_new_object();
    session_run_status_hooks(s, status);
    char* text = json_write(status);
    EXPECT_STREQ(text, R"({"h1":0,"calls":true,"h2":1,"h3":1,"h4":1})");
    mem_release(text);
    json_free(status);
}

TEST_F(CommandTest, NotesAndRefusalsReplaceWhatWasThere) {
    session_note(s, "first %d", 1);
    session_note(s, "then %s", "another");
    EXPECT_STREQ(s->last_message, "then another");

    Refusal r = {};
    refusal_set(&r, "a", "Main", "Fix it.", "One %s.", "thing");
    refusal_set(&r, "b", nullptr, nullptr, "Two.");
    EXPECT_STREQ(r.code, "b");
    EXPECT_STREQ(r.message, "Two.");
    EXPECT_EQ(r.path, nullptr);
    EXPECT_EQ(r.fix, nullptr);
    refusal_clear(&r);
    EXPECT_EQ(r.code, nullptr);
    EXPECT_EQ(r.message, nullptr);
}

TEST_F(CommandTest, OpsListsEveryCommandInOrder) {
    JsonValue* response = session_dispatch(s, "me", "ops", nullptr);
    const JsonValue* ops = json_get(json_get(response, "result"), "ops");
    ASSERT_EQ(ops->count, (int32_t)s->registry_count);
    for (int32_t i = 0; i < ops->count; i++) {
        EXPECT_STREQ(json_get_string(ops->items[i], "name"), s->registry[i].name);
    }
    json_free(response);

    // The generic commands' flags and inputs; their texts come from their records.
    struct ViewCase {
        const OpSpec* record;
        const char* view;
    };
    const ViewCase views[] = {
        {&op_spec_ops, "-; op:string"},
        {&op_spec_changes, "-; since:int"},
        {&op_spec_batch, "edits; ops:list:required:items(op:string:required, args:object)"},
        {&op_spec_undo, "-;"},
        {&op_spec_redo, "-;"},
        {&op_spec_quit, "-; discard:bool"},
    };
    for (const ViewCase& c : views) {
        JsonValue* entry = ops_entry(run(std::string(R"({"op":"ops","args":{"op":")") + c.record->name + "\"}}"));
        if (entry) {
            EXPECT_EQ(ops_view(entry, *c.record), c.view);
        }
        json_free(entry);
    }
    // The whole form of one entry, for a record of the test's own: what ops
    // always gave, then what a host is told beside it.
    EXPECT_EQ(answer(run(R"({"op":"ops","args":{"op":"touch"}})")),
              R"({"ok":true,"result":{"ops":[{"name":"touch","doc":"Adds a node.","edits":true,"input":[)"
              R"({"name":"name","kind":"string","required":true,"doc":"The new node's name."},)"
              R"({"name":"parent","kind":"string","required":false,"doc":"Where."}],)"
              R"("read_only":false,"writes_files":false,"destructive":false,"idempotent":false,"batch":true}]})");
    const struct {
        const OpSpec* record;
        const char* traits;
    } traits[] = {
        {&op_spec_ops, "List the commands; read_only idempotent batch"},
        {&op_spec_changes, "Read the change log; read_only idempotent batch"},
        {&op_spec_batch, "Run a batch;"},
        {&op_spec_undo, "Undo;"},
        {&op_spec_quit, "Quit the session; destructive idempotent"},
        {&fake::select_op, "(no title); batch"},
        {&fake::store, "(no title);"},
    };
    for (const auto& c : traits) {
        JsonValue* entry = ops_entry(run(std::string(R"({"op":"ops","args":{"op":")") + c.record->name + "\"}}"));
        EXPECT_EQ(ops_traits(entry), c.traits) << c.record->name;
        json_free(entry);
    }
    // The edits flag alone is shown: a read-only or replacing command says what edits says.
    EXPECT_NE(run(R"({"op":"ops","args":{"op":"fresh"}})").find("\"edits\":true"), std::string::npos);
    EXPECT_NE(run(R"({"op":"ops","args":{"op":"changes"}})").find("\"kind\":\"int\""), std::string::npos);

    // Two commands of one name: ops with op lists the one lookup finds.
    OpSpec again = fake::touch;
    again.doc = "Shadowed.";
    session_register(s, &again);
    EXPECT_EQ(run(R"({"op":"ops","args":{"op":"touch"}})").find("Shadowed"), std::string::npos);
}

TEST_F(CommandTest, QuitIsRefusedWhileChangesAreUnsaved) {
    struct Step {
        const char* line;
        const char* answer;
        bool quit;
    };
    const char* refused =
        R"({"ok":false,"error":{"code":"unsaved","message":"The scene has unsaved changes.",)"
        R"("fix":"Run save first, or quit with discard true to lose the changes."})";
    const Step steps[] = {
        {R"({"op":"touch","args":{"name":"A"}})", R"({"ok":true,"result":{"path":"Main/A"})", false},
        {R"({"op":"quit"})", refused, false},
        {R"({"op":"quit","args":{"discard":false}})", refused, false},
        {R"({"op":"quit","args":{"discard":"yes"}})",
         R"({"ok":false,"error":{"code":"bad_input","message":"quit's discard should be true or false, and is \"yes\"."})",
         false},
        {R"({"op":"store"})", R"({"ok":true,"result":{})", false},
        {R"({"op":"quit"})", R"({"ok":true,"result":{})", true},
    };
    for (const Step& step : steps) {
        EXPECT_EQ(answer(run(step.line)), step.answer) << step.line;
        EXPECT_EQ(s->quit, step.quit) << step.line;
    }
    EXPECT_STREQ(s->log[s->log_count - 1].said, "quitting");
    EXPECT_STREQ(s->log[1].said, "refused: The scene has unsaved changes.");

    // Undoing back to the saved state counts as saved again; discard quits anyway.
    s->quit = false;
    run(R"({"op":"touch","args":{"name":"B"}})");
    EXPECT_TRUE(session_unsaved(s));
    run(R"({"op":"undo"})");
    EXPECT_FALSE(session_unsaved(s));
    run(R"({"op":"redo"})");
    EXPECT_EQ(answer(run(R"({"op":"quit","args":{"discard":true}})")), R"({"ok":true,"result":{})");
    EXPECT_TRUE(s->quit);
}

// The answer is kept between changes (finding it writes the whole scene),
// and every way the scene or the saved text changes is seen: commands, undo,
// a change made straight to a node, a new saved text, a new tree.
TEST_F(CommandTest, UnsavedIsKeptOnlyWhileNothingChanges) {
    EXPECT_FALSE(session_unsaved(s));
    EXPECT_FALSE(session_unsaved(s));
    run(R"({"op":"touch","args":{"name":"B"}})");
    EXPECT_TRUE(session_unsaved(s));
    EXPECT_TRUE(session_unsaved(s));
    run(R"({"op":"undo"})");
    EXPECT_FALSE(session_unsaved(s));
    // Game code changing a node touches it.
    mem_release(s->scene->name);
    s->scene->name = text_dup("Renamed");
    node_touch_own(s->scene);
    EXPECT_TRUE(session_unsaved(s));
    session_set_saved_text(s, scene_write_file_form(s->scene));
    EXPECT_FALSE(session_unsaved(s));
    session_replace_scene(s, node_new(node_class_find("Node2D"), "Other"), nullptr);
    EXPECT_FALSE(session_unsaved(s));
    session_set_saved_text(s, text_dup("{}"));
    EXPECT_TRUE(session_unsaved(s));
}

// A snapshot is the saved text copied only while that is the scene's own
// file form and both forms are the same text; otherwise it is written.
TEST_F(CommandTest, SnapshotIsTheSavedTextOnlyWhileThatIsTheScenesOwn) {
    auto owned = [](char* text) {
        std::string copy = text ? text : "(absent)";
        mem_release(text);
        return copy;
    };
    auto expect_written = [&](const char* when) {
        EXPECT_EQ(owned(session_write_snapshot(s)), owned(scene_write_snapshot(s->scene))) << when;
    };
    expect_written("new");
    EXPECT_EQ(owned(session_write_snapshot(s)), s->saved_text);
    run(R"({"op":"touch","args":{"name":"B"}})");
    expect_written("after an edit");
    mem_release(s->scene->name);
    s->scene->name = text_dup("Renamed");
    node_touch_own(s->scene);
    expect_written("after game code changed a node");
    session_set_saved_text(s, text_dup("{}"));
    expect_written("with a saved text from elsewhere");

    // An instance root is written differently in each form.
    SceneNode* root = node_new(node_class_find("Node2D"), "Main");
    SceneNode* enemy = node_new(node_class_find("Node2D"), "Enemy");
    enemy->scene = text_dup("enemy.qor");
    node_insert_child(root, enemy, -1);
    session_replace_scene(s, root, "main.qor");
    EXPECT_FALSE(session_unsaved(s));
    expect_written("with an instance");
    EXPECT_NE(owned(session_write_snapshot(s)), s->saved_text);
}

TEST_F(CommandTest, ReplaceSceneAndSelectionHelpers) {
    EXPECT_EQ(session_undo_next(s), nullptr);
    run(R"({"op":"touch","args":{"name":"A"}})");
    session_set_selection(s, "Main/A");
    session_set_selection(s, s->selection);  // the same text again is safe
    EXPECT_EQ(selection(), "Main/A");
    session_replace_scene(s, node_new(node_class_find("Control"), "UI"), "ui.qor");
    EXPECT_STREQ(s->scene->name, "UI");
    EXPECT_STREQ(s->scene_file, "ui.qor");
    EXPECT_EQ(s->selection, nullptr);
    EXPECT_FALSE(session_unsaved(s));
    EXPECT_STREQ(session_undo_next(s), "added Main/A");
    run(R"({"op":"touch","args":{"name":"B"}})");
    EXPECT_STREQ(session_undo_next(s), "added UI/B");
}

}  // namespace
