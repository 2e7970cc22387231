// The reading commands (classes, status, tree, get, find, text), the two
// session configurations, and the editor command table.
#include "tests/command_ops_view.h"
#include "tests/editor_fixture.h"

// The fresh scene's file text exactly as it appears inside a response: its newlines and quotes are
// already JSON-escaped, so it can be spliced between "text":" and ","unsaved" to build an expected
// line.
static const char* const k_fresh_text =
    R"({\n  \"format\": \"qor.scene/1\",\n  \"root\": {\n    \"name\": \"Main\",\n    \"type\": \"Node2D\"\n  }\n}\n)";

// On a new headless session, status shows no file, nothing unsaved, the root alone (nodes 1) and
// empty undo and redo stacks; no undo_next member appears while the undo stack is empty.
TEST_F(EditorTest, FreshSessionStatusAndText) {
    run_cases({
        {R"({"op":"status"})",
         R"({"ok":true,"result":{"version":"0.1.0","mode":"headless","scene":{"file":null,"unsaved":false,"root":"Main","nodes":1},"selected":null,"undo":0,"redo":0}})"},
        {R"({"op":"text"})", (std::string(R"({"ok":true,"result":{"text":")") + k_fresh_text + R"(","unsaved":false}})").c_str()},
    });
    // Reading commands are never logged.
    EXPECT_EQ(s->last_seq, 0u);
}

// An add with no name takes its type's name, so the node lands at Main/Sprite2D; that one edit
// gives undo 1, nodes 2 and unsaved true.
TEST_F(EditorTest, StatusAfterAnAdd) {
    ok({R"({"op":"add","args":{"type":"Sprite2D"}})"});
    // The raw string needs a delimiter such as j because the text contains (Sprite2D)", whose )"
    // would end a plain R"( literal.
    EXPECT_EQ(run(R"({"op":"status"})"),
              R"j({"ok":true,"result":{"version":"0.1.0","mode":"headless","scene":{"file":null,"unsaved":true,"root":"Main","nodes":2},"selected":null,"undo":1,"redo":0,"undo_next":"added Main/Sprite2D (Sprite2D)"}})j");
    // Undo brings the scene back to the saved text, so unsaved turns false again; select is not an
    // edit, so it leaves undo at 0 while redo holds the one undone step.
    ok({R"({"op":"undo"})", R"({"op":"select","args":{"path":"Main"}})"});
    EXPECT_EQ(run(R"({"op":"status"})"),
              R"({"ok":true,"result":{"version":"0.1.0","mode":"headless","scene":{"file":null,"unsaved":false,"root":"Main","nodes":1},"selected":"Main","undo":0,"redo":1}})");
}

// A status hook receives the session, the status result object being built and the user pointer it
// was registered with; here that pointer is a C string that becomes the "extra" member.
static void add_extra_member(Session*, JsonValue* status, void* user) {
    json_set_string(status, "extra", (const char*)user);
}

// A hook's member is added after the built-in status members, so it is the last key of the result.
TEST_F(EditorTest, StatusHooksAddMembersInOrder) {
    session_add_status_hook(s, add_extra_member, (void*)"one");
    JsonValue* result = result_of(R"({"op":"status"})");
    ASSERT_TRUE(result);
    EXPECT_STREQ(json_get_string(result, "extra"), "one");
    EXPECT_STREQ(result->keys[result->count - 1], "extra");
    json_free(result);
}

// Depth counts levels below the starting node: depth 0 gives that node alone, and depth 1 adds its
// direct children. The list runs parent before children, in child order. Each "children" value is
// a count, not a list. Depth must be a whole number from 0 to 1000000 inclusive, and paths are
// case-sensitive, so "main" is not found.
TEST_F(EditorTest, Tree) {
    build_small_scene();
    ok({R"({"op":"select","args":{"path":"Main/UI"}})"});
    run_cases({
        // The whole scene from the root, even with something selected.
        {R"({"op":"tree"})",
         R"({"ok":true,"result":{"nodes":[{"path":"Main","type":"Node2D","children":3},{"path":"Main/Player","type":"Sprite2D","children":1},{"path":"Main/Player/Gun","type":"Node2D","children":0},{"path":"Main/UI","type":"Control","children":1},{"path":"Main/UI/PlayerLabel","type":"Label","children":0},{"path":"Main/Camera","type":"Camera2D","children":0}]}})"},
        {R"({"op":"tree","args":{"depth":0}})",
         R"({"ok":true,"result":{"nodes":[{"path":"Main","type":"Node2D","children":3}]}})"},
        {R"({"op":"tree","args":{"depth":1}})",
         R"({"ok":true,"result":{"nodes":[{"path":"Main","type":"Node2D","children":3},{"path":"Main/Player","type":"Sprite2D","children":1},{"path":"Main/UI","type":"Control","children":1},{"path":"Main/Camera","type":"Camera2D","children":0}]}})"},
        {R"({"op":"tree","args":{"path":"Main/Player","depth":1000000}})",
         R"({"ok":true,"result":{"nodes":[{"path":"Main/Player","type":"Sprite2D","children":1},{"path":"Main/Player/Gun","type":"Node2D","children":0}]}})"},
        {R"({"op":"tree","args":{"depth":-1}})",
         R"({"ok":false,"error":{"code":"bad_input","message":"tree's depth is from 0 to 1000000."}})"},
        {R"({"op":"tree","args":{"depth":1000001}})",
         R"({"ok":false,"error":{"code":"bad_input","message":"tree's depth is from 0 to 1000000."}})"},
        {R"({"op":"tree","args":{"depth":2.5}})",
         R"({"ok":false,"error":{"code":"bad_input","message":"tree's depth should be a whole number, and is 2.5."}})"},
        {R"({"op":"tree","args":{"path":"Main/Nope"}})",
         R"({"ok":false,"error":{"code":"not_found","message":"There's no node at Main/Nope.","path":"Main/Nope","fix":"Run tree to see every node's path. A path starts with the root's name."}})"},
        {R"({"op":"tree","args":{"path":"main"}})",
         R"({"ok":false,"error":{"code":"not_found","message":"There's no node at main.","path":"main","fix":"Run tree to see every node's path. A path starts with the root's name."}})"},
    });
}

TEST_F(EditorTest, TreeOfALongChainDoesNotRecurse) {
    // 3000 levels deep: a walk that recursed per level would be at risk here.
    // Built directly: through requests every step would write the whole
    // (deeply indented) scene twice.
    SceneNode* parent = s->scene;
    // Each new node goes under the previous one, so every node has a single child and the name "N"
    // never repeats among siblings; index -1 appends.
    for (int i = 0; i < 3000; i++) {
        // The chain is not freed here; TearDown's leak check expects session_free to release it
        // along with the scene.
        SceneNode* child = node_new(node_class_find("Node"), "N");
        node_insert_child(parent, child, -1);
        parent = child;
    }
    JsonValue* result = result_of(R"({"op":"tree"})");
    ASSERT_TRUE(result);
    // 3000 chain nodes plus the root Main.
    EXPECT_EQ(json_get(result, "nodes")->count, 3001);
    json_free(result);
}

// get with no path falls back to the selection, and fails with nothing_selected when there is
// none. Its "children" lists names rather than paths. Its props run from the base type's down:
// Node's code, then the Node2D members, then a Sprite2D's own four. The root reports parent null
// and index 0, and a non-string path is rejected with its value quoted.
TEST_F(EditorTest, Get) {
    build_small_scene();
    run_cases({
        {R"({"op":"get"})",
         R"({"ok":false,"error":{"code":"nothing_selected","message":"No path was given, and nothing is selected.","fix":"Give a path, or pick a node first with select."}})"},
        {R"({"op":"get","args":{"path":"Main/Player/Gun"}})",
         R"({"ok":true,"result":{"path":"Main/Player/Gun","name":"Gun","type":"Node2D","parent":"Main/Player","index":0,"children":[],"props":{"code":"","position":[0,0],"rotation":0,"scale":[1,1],"visible":true,"z_index":0},"groups":[]}})"},
        {R"({"op":"get","args":{"path":"Main"}})",
         R"({"ok":true,"result":{"path":"Main","name":"Main","type":"Node2D","parent":null,"index":0,"children":["Player","UI","Camera"],"props":{"code":"","position":[0,0],"rotation":0,"scale":[1,1],"visible":true,"z_index":0},"groups":[]}})"},
        {R"({"op":"select","args":{"path":"Main/Player"}})", R"({"ok":true,"result":{"selected":"Main/Player"}})"},
        {R"({"op":"get"})",
         R"({"ok":true,"result":{"path":"Main/Player","name":"Player","type":"Sprite2D","parent":"Main","index":0,"children":["Gun"],"props":{"code":"","position":[0,0],"rotation":0,"scale":[1,1],"visible":true,"z_index":0,"texture":"","size":[64,64],"modulate":"#ffffff","centered":true},"groups":["players"]}})"},
        {R"({"op":"get","args":{"path":"Main/Gun"}})",
         R"({"ok":false,"error":{"code":"not_found","message":"There's no node at Main/Gun.","path":"Main/Gun","fix":"Run tree to see every node's path. A path starts with the root's name."}})"},
        {R"({"op":"get","args":{"path":7}})",
         R"({"ok":false,"error":{"code":"bad_input","message":"get's path should be a string, and is 7."}})"},
    });
    // A colour that isn't exact in bytes shows as a list.
    ok({R"({"op":"set","args":{"path":"Main/Player","prop":"modulate","value":[1,0.5,0]}})"});
    // The value [1,0.5,0] gets alpha 1 and comes back as [1,0.5,0,1], not as a hex string, because
    // 0.5 times 255 is 127.5, which no byte holds; an exact colour such as white shows as
    // "#ffffff".
    JsonValue* got = result_of(R"({"op":"get","args":{"path":"Main/Player"}})");
    // json_write allocates the text, so it goes back through mem_release; the parsed result is
    // freed separately with json_free.
    char* modulate = json_write(json_get(json_get(got, "props"), "modulate"));
    EXPECT_STREQ(modulate, "[1,0.5,0,1]");
    mem_release(modulate);
    json_free(got);
}

// Name matching ignores case and matches any part of the name: "PLAYER" finds both Player and
// PlayerLabel. A type filter also matches subtypes, so Node2D takes in Sprite2D and Camera2D, and
// Control takes in Label. Filters combine, so type Node2D with name "a" drops Gun. Group names
// match case-sensitively, and an empty name matches every node. Paths come back in tree order.
TEST_F(EditorTest, Find) {
    build_small_scene();
    run_cases({
        {R"({"op":"find"})",
         R"({"ok":true,"result":{"paths":["Main","Main/Player","Main/Player/Gun","Main/UI","Main/UI/PlayerLabel","Main/Camera"]}})"},
        {R"({"op":"find","args":{"name":"PLAYER"}})",
         R"({"ok":true,"result":{"paths":["Main/Player","Main/UI/PlayerLabel"]}})"},
        {R"({"op":"find","args":{"type":"Control"}})", R"({"ok":true,"result":{"paths":["Main/UI","Main/UI/PlayerLabel"]}})"},
        {R"({"op":"find","args":{"type":"Node2D"}})",
         R"({"ok":true,"result":{"paths":["Main","Main/Player","Main/Player/Gun","Main/Camera"]}})"},
        {R"({"op":"find","args":{"type":"Node2D","name":"a"}})",
         R"({"ok":true,"result":{"paths":["Main","Main/Player","Main/Camera"]}})"},
        {R"({"op":"find","args":{"group":"players"}})", R"({"ok":true,"result":{"paths":["Main/Player"]}})"},
        {R"({"op":"find","args":{"group":"Players"}})", R"({"ok":true,"result":{"paths":[]}})"},
        {R"({"op":"find","args":{"name":""}})",
         R"({"ok":true,"result":{"paths":["Main","Main/Player","Main/Player/Gun","Main/UI","Main/UI/PlayerLabel","Main/Camera"]}})"},
        {R"({"op":"find","args":{"type":"Nope"}})",
         R"({"ok":false,"error":{"code":"bad_type","message":"There's no node type called Nope.","fix":"Run classes to see the node types there are."}})"},
    });
}

// The first entry is Node with a null parent, and the last is ScrollContainer under Container.
TEST_F(EditorTest, Classes) {
    JsonValue* all = result_of(R"({"op":"classes"})");
    ASSERT_TRUE(all);
    const JsonValue* list = json_get(all, "classes");
    ASSERT_EQ(list->count, 32);
    EXPECT_STREQ(json_get_string(list->items[0], "name"), "Node");
    EXPECT_EQ(json_get(list->items[0], "parent")->kind, JSON_NULL);
    EXPECT_STREQ(json_get_string(list->items[31], "name"), "ScrollContainer");
    EXPECT_STREQ(json_get_string(list->items[31], "parent"), "Container");
    json_free(all);

    JsonValue* sprite = result_of(R"({"op":"classes","args":{"class":"Sprite2D"}})");
    ASSERT_TRUE(sprite);
    const JsonValue* one = json_get(sprite, "classes");
    ASSERT_EQ(one->count, 1);
    const JsonValue* props = json_get(one->items[0], "props");
    // Sprite2D's 10 props are Node's code, Node2D's position, rotation, scale, visible and
    // z_index, then its own texture, size, modulate and centered, which puts z_index at index 5.
    ASSERT_EQ(props->count, 10);
    char* first = json_write(props->items[0]);
    EXPECT_STREQ(first,
                 R"({"name":"code","type":"string","initial":"","from":"Node","doc":"The behaviour that runs this node while the game plays: a name the game's C code registered. Empty for none."})");
    mem_release(first);
    char* z = json_write(props->items[5]);
    EXPECT_STREQ(z,
                 R"({"name":"z_index","type":"int","initial":0,"from":"Node2D","min":-4096,"max":4096,"doc":"Draw order. Higher is drawn on top; it adds to the parent's."})");
    mem_release(z);
    json_free(sprite);

    // An override keeps its declaring type as "from"; unranged shows no min or max.
    JsonValue* panel = result_of(R"({"op":"classes","args":{"class":"Panel"}})");
    ASSERT_TRUE(panel);
    const JsonValue* pprops = json_get(json_get(panel, "classes")->items[0], "props");
    ASSERT_EQ(pprops->count, 24);
    char* offset = json_write(pprops->items[7]);
    EXPECT_STREQ(offset,
                 R"({"name":"offset_right","type":"float","initial":40,"from":"Control","doc":"Pixels from its right anchor to its right edge. With the anchors at 0 this is its x plus its width; with anchor_right 1, a negative number is a gap from the parent's right edge."})");
    mem_release(offset);
    // The colour's initial value is shown as a list because 0.1 and 0.6 are not exact bytes.
    char* colour = json_write(pprops->items[20]);
    EXPECT_STREQ(colour,
                 R"({"name":"color","type":"color","initial":[0.1,0.1,0.1,0.6],"from":"Panel","min":0,"max":1000000,"doc":"The colour it's filled with."})");
    mem_release(colour);
    json_free(panel);

    // Class names are case-sensitive, and an input name a command doesn't take is rejected with
    // the name it does take.
    run_cases({
        {R"({"op":"classes","args":{"class":"sprite2d"}})",
         R"({"ok":false,"error":{"code":"bad_type","message":"There's no node type called sprite2d.","fix":"Run classes with no input to see them all."}})"},
        {R"({"op":"classes","args":{"klass":"Node"}})",
         R"({"ok":false,"error":{"code":"bad_input","message":"classes takes no input called klass. It takes class.","fix":"Run ops to see what each command takes."}})"},
    });
}

// The file text holds only props that differ from their initial values. The colour given as
// "#FF8000" is written in lowercase, and position is written as [8, 16] with a space.
TEST_F(EditorTest, TextFollowsEdits) {
    ok({R"({"op":"add","args":{"type":"Sprite2D","name":"Player","props":{"position":[8,16],"modulate":"#FF8000"}}})"});
    EXPECT_EQ(run(R"({"op":"text"})"),
              R"({"ok":true,"result":{"text":"{\n  \"format\": \"qor.scene/1\",\n  \"root\": {\n    \"name\": \"Main\",\n    \"type\": \"Node2D\",\n    \"children\": [\n      {\n        \"name\": \"Player\",\n        \"type\": \"Sprite2D\",\n        \"props\": {\n          \"position\": [8, 16],\n          \"modulate\": \"#ff8000\"\n        }\n      }\n    ]\n  }\n}\n","unsaved":true}})");
    ok({R"({"op":"undo"})"});
    // Undoing the only edit gives back the fresh text byte for byte, with unsaved false.
    EXPECT_EQ(run(R"({"op":"text"})"), std::string(R"({"ok":true,"result":{"text":")") + k_fresh_text + R"(","unsaved":false}})");
}

TEST_F(EditorTest, ReadingCommandsChangeNothingAndAreNotLogged) {
    build_small_scene();
    ok({R"({"op":"select","args":{"path":"Main/Player"}})"});
    // The snapshot is an allocated string, compared with a second one after the reads and released
    // at the end.
    char* before = scene_write_snapshot(s->scene);
    uint64_t seq = s->last_seq;
    uint32_t undo = s->undo.count;
    // The list includes a failing read (an unknown type): a read that fails also leaves the
    // sequence number, the undo stack and the selection as they were.
    for (const char* line : {R"({"op":"classes"})", R"({"op":"status"})", R"({"op":"tree"})", R"({"op":"get"})",
                             R"({"op":"find"})", R"({"op":"text"})", R"({"op":"find","args":{"type":"Nope"}})"}) {
        run(line);
    }
    char* after = scene_write_snapshot(s->scene);
    EXPECT_STREQ(before, after);
    EXPECT_EQ(s->last_seq, seq);
    EXPECT_EQ(s->undo.count, undo);
    EXPECT_STREQ(s->selection, "Main/Player");
    mem_release(before);
    mem_release(after);
}

// ---------------------------------------------------------------------------
// The table and the two configurations

TEST(EditorTable, TwentyThreeCommandsInOrderWithTheirFlags) {
    // The order of this list is the order of the table, and the ops command lists commands in that
    // same order.
    const char* names[] = {"ops",    "classes", "status",   "tree",      "get",   "find",  "group", "text",
                           "changes", "select", "add",      "remove",    "rename", "reparent", "duplicate", "set",
                           "batch",  "undo",    "redo",     "new",       "open",  "save",  "quit"};
    //                      E  R  O
    const char* flags[] = {"O", "O", "O", "O", "O", "O", "E", "O", "O", "", "E", "E", "E", "E", "E", "E",
                           "E", "", "", "ER", "ER", "", ""};
    // Indices outside 0..22 return null, and a lookup by name returns the same record pointer as
    // the lookup by index.
    ASSERT_EQ(editor_op_count(), 23);
    for (int32_t i = 0; i < 23; i++) {
        const OpSpec* op = editor_op_at(i);
        ASSERT_TRUE(op);
        EXPECT_STREQ(op->name, names[i]);
        std::string f = std::string(op->edits ? "E" : "") + (op->replaces_scene ? "R" : "") + (op->read_only ? "O" : "");
        EXPECT_EQ(f, flags[i]) << names[i];
        EXPECT_TRUE(op->run) << names[i];
        EXPECT_EQ(op->user, nullptr) << names[i];
        EXPECT_EQ(editor_op_find(names[i]), op);
    }
    EXPECT_EQ(editor_op_at(23), nullptr);
    EXPECT_EQ(editor_op_at(-1), nullptr);
    EXPECT_EQ(editor_op_find("nosuch"), nullptr);
}

TEST_F(EditorTest, OpsListsEveryCommandWithItsInputs) {
    JsonValue* result = result_of(R"({"op":"ops"})");
    ASSERT_TRUE(result);
    const JsonValue* ops = json_get(result, "ops");
    ASSERT_EQ(ops->count, 23);
    for (int32_t i = 0; i < 23; i++) EXPECT_STREQ(json_get_string(ops->items[i], "name"), editor_op_at(i)->name);
    json_free(result);
    // Each command's flags and inputs; its texts come from its record.
    struct ViewCase {
        const char* name;
        const char* view;
    };
    const ViewCase views[] = {
        {"reparent", "edits; path:string, parent:string:required, index:int:0.."},
        {"set", "edits; path:string, prop:string, value:any, props:object; one of (prop value) (props)"},
        {"new", "edits; type:string, name:string"},
        {"text", "-;"},
        {"select", "-; path:string:required"},
        {"add", "edits; type:string, scene:string, name:string, parent:string, index:int:0.., props:object; "
                "one of (type) (scene)"},
        {"tree", "-; path:string, depth:int:0..1000000"},
    };
    for (const ViewCase& c : views) {
        // ops with an op input returns that one command's entry; run_full keeps "seq", and
        // ops_entry takes the entry out of the full response.
        JsonValue* entry = ops_entry(run_full(std::string(R"({"op":"ops","args":{"op":")") + c.name + "\"}}"));
        if (entry) {
            // A view is "edits" or "-", then each input as name:type with :required or a range
            // when there is one, then any "one of" groups; set, for example, takes either prop
            // with value or props.
            EXPECT_EQ(ops_view(entry, *editor_op_find(c.name)), c.view);
        }
        json_free(entry);
    }
    // What a host is told beside the inputs: an edit is one undo step, so
    // only what undo can't take back is destructive.
    const ViewCase traits[] = {
        {"tree", "List the scene's nodes; read_only idempotent batch"},
        {"select", "Select a node; idempotent batch"},
        {"add", "Add a node; batch"},
        {"remove", "Remove a node; idempotent batch"},
        {"set", "Set properties; idempotent batch"},
        {"duplicate", "Duplicate a node; batch"},
        {"new", "New scene;"},
        {"open", "Open a scene file;"},
        {"save", "Save the scene; writes_files destructive idempotent"},
        {"quit", "Quit the session; destructive idempotent"},
    };
    for (const ViewCase& c : traits) {
        JsonValue* entry = ops_entry(run_full(std::string(R"({"op":"ops","args":{"op":")") + c.name + "\"}}"));
        EXPECT_EQ(ops_traits(entry), c.view);
        json_free(entry);
    }
    // Each command has a title.
    for (int32_t i = 0; i < editor_op_count(); i++) EXPECT_NE(editor_op_at(i)->title, nullptr) << editor_op_at(i)->name;
    // A command given no path acts on the selection, and every path input says so in the same words.
    for (int32_t i = 0; i < editor_op_count(); i++) {
        const OpSpec* op = editor_op_at(i);
        // tree is left out because its path falls back to the root, not to the selection, as the
        // Tree test shows; the first input's name is checked for null before it is compared.
        if (op->input[0].name && text_same(op->input[0].name, "path") && !op->input[0].required &&
            !text_same(op->name, "tree")) {
            EXPECT_STREQ(op->input[0].doc, "The node's path, such as Main/Player. Without it, the selected node.")
                << op->name;
        }
    }
}

// An app session has a root Node named Main and only the four generic commands. Its saved text
// starts equal to the scene's file form, so nothing counts as unsaved.
TEST(EditorSessions, AppSessionCarriesTheFourGenericCommands) {
    // A plain TEST has no fixture, so the leak check is done by hand around the session.
    int64_t live = mem_live_blocks();
    Session* s = session_new_app();
    ASSERT_TRUE(s);
    EXPECT_STREQ(s->mode, "app");
    ASSERT_EQ(s->registry_count, 4u);
    const char* names[] = {"ops", "changes", "batch", "quit"};
    for (int i = 0; i < 4; i++) EXPECT_STREQ(s->registry[i].name, names[i]);
    EXPECT_STREQ(s->scene->name, "Main");
    EXPECT_STREQ(s->scene->type->name, "Node");
    char* form = scene_write_file_form(s->scene);
    EXPECT_STREQ(s->saved_text, form);
    mem_release(form);

    const char* line = R"({"op":"ops"})";
    // Called directly rather than through run, so the raw response keeps its "seq".
    char* out = session_run_line(s, "script", line, strlen(line));
    JsonValue* response = json_parse(out, strlen(out), nullptr);
    const JsonValue* ops = json_get(json_get(response, "result"), "ops");
    ASSERT_TRUE(ops);
    ASSERT_EQ(ops->count, 4);
    for (int i = 0; i < 4; i++) EXPECT_STREQ(json_get_string(ops->items[i], "name"), names[i]);
    json_free(response);
    mem_release(out);

    // The scene commands aren't there.
    const char* tree = R"({"op":"tree"})";
    out = session_run_line(s, "script", tree, strlen(tree));
    // The ops read took no sequence number, while the unknown command took 1 and quit took 2.
    EXPECT_STREQ(out, R"({"ok":false,"error":{"code":"unknown_op","message":"There's no command called tree.","fix":"Run ops to see every command and what it takes."},"seq":1})");
    mem_release(out);
    // Nothing in it changes the scene, so quit always goes.
    const char* quit = R"({"op":"quit"})";
    out = session_run_line(s, "script", quit, strlen(quit));
    EXPECT_STREQ(out, R"({"ok":true,"result":{},"seq":2})");
    // A successful quit answers with an empty result and sets the session's quit flag.
    EXPECT_TRUE(s->quit);
    mem_release(out);
    session_free(s);
    EXPECT_EQ(mem_live_blocks(), live);
}

// A headless session's registry matches the editor table entry for entry, run functions included.
// Its scene is a lone Node2D root with no file and no selection.
TEST(EditorSessions, HeadlessSessionStartsAsABareNode2D) {
    Session* s = session_new_headless();
    ASSERT_TRUE(s);
    EXPECT_STREQ(s->mode, "headless");
    ASSERT_EQ(s->registry_count, 23u);
    for (uint32_t i = 0; i < 23; i++) {
        EXPECT_STREQ(s->registry[i].name, editor_op_at((int32_t)i)->name);
        EXPECT_EQ(s->registry[i].run, editor_op_at((int32_t)i)->run);
    }
    EXPECT_STREQ(s->scene->type->name, "Node2D");
    EXPECT_EQ(s->scene->child_count, 0);
    EXPECT_EQ(s->scene_file, nullptr);
    EXPECT_EQ(s->selection, nullptr);
    EXPECT_FALSE(scene_unsaved(s->scene, s->saved_text));
    session_free(s);
}
