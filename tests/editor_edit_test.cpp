// The editing commands (select, add, remove, rename, reparent, duplicate,
// set, group): results, notes, refusals, the selection, and undo/redo of
// each; batches of them.
#include "tests/editor_fixture.h"
#include "scene/scene_file.h"

// Drives the editor session with JSON command lines and checks each reply word for word. It also
// checks the session state each reply leaves behind: the undo and redo stacks, the selection, the
// change log and a text snapshot of the scene. Most tests start from the small scene and run cases
// in order, so later cases depend on what earlier ones did. Refusals must leave the snapshot, undo
// count and selection as they were. Each successful edit or batch adds exactly one undo step,
// labelled with its note. EditorUndo builds its own headless session per case and checks that no
// memory blocks outlive it.
#define FIX_TREE "Run tree to see every node's path. A path starts with the root's name."
#define FIX_NAME "Use letters, digits, spaces, _ or -."

// select and the reads that depend on the selection, run as one ordered list of cases.
TEST_F(EditorTest, Select) {
    build_small_scene();
    // The undo count before the cases, so the end can show that no select, read or refusal added a
    // step.
    uint32_t undo = s->undo.count;
    // The order matters here. The first get reads Gun only because the first select chose it. The
    // last get fails only because the select just before it, with an empty path, cleared the
    // selection.
    run_cases({
        {R"({"op":"select","args":{"path":"Main/Player/Gun"}})", R"({"ok":true,"result":{"selected":"Main/Player/Gun"}})"},
        {R"({"op":"select","args":{"path":"Main/Nope"}})",
         R"({"ok":false,"error":{"code":"not_found","message":"There's no node at Main/Nope.","path":"Main/Nope","fix":")" FIX_TREE R"("}})"},
        {R"({"op":"get"})", R"({"ok":true,"result":{"path":"Main/Player/Gun","name":"Gun","type":"Node2D","parent":"Main/Player","index":0,"children":[],"props":{"code":"","position":[0,0],"rotation":0,"scale":[1,1],"visible":true,"z_index":0},"groups":[]}})"},
        {R"({"op":"select"})",
         R"({"ok":false,"error":{"code":"bad_input","message":"select needs path: The node's path, or an empty string to select nothing."}})"},
        {R"({"op":"select","args":{"path":""}})", R"({"ok":true,"result":{"selected":null}})"},
        {R"({"op":"get"})",
         R"({"ok":false,"error":{"code":"nothing_selected","message":"No path was given, and nothing is selected.","fix":"Give a path, or pick a node first with select."}})"},
    });
    // Selecting is logged but is never an undo step.
    EXPECT_EQ(s->undo.count, undo);
    // The log's last entry is the empty-path select, not the failed get after it. So get leaves no
    // log entry, while select does.
    EXPECT_STREQ(s->log[s->log_count - 1].said, "selected nothing");
    // One entry back is the select that had no path. Refused selects are logged too, under their
    // op with ok false.
    EXPECT_STREQ(s->log[s->log_count - 2].op, "select");
    EXPECT_FALSE(s->log[s->log_count - 2].ok);
}

TEST_F(EditorTest, AddRefusals) {
    build_small_scene();
    // A snapshot of the whole scene before any refused add. It is compared as text at the end to
    // show that no refusal left a partial node behind.
    char* before = scene_write_snapshot(s->scene);
    // Main holds Player, UI and Camera, so a new node may go at places 0 to 3, and both 4 and -1
    // get the same message. A bad property lists every property of the type, and Sprite2D's list
    // starts with the six a Node2D has. Some cases pair one good property with a bad one to show
    // nothing is half applied.
    run_cases({
        {R"({"op":"add","args":{"type":"Node","scene":"a.qor"}})",
         R"({"ok":false,"error":{"code":"bad_input","message":"add takes type, for a new node, or scene, for an instance of a scene file: one or the other."}})"},
        {R"({"op":"add"})",
         R"({"ok":false,"error":{"code":"bad_input","message":"add takes type, for a new node, or scene, for an instance of a scene file: one or the other."}})"},
        {R"({"op":"add","args":{"type":"Nope"}})",
         R"({"ok":false,"error":{"code":"bad_type","message":"There's no node type called Nope.","fix":"Run classes to see the node types there are."}})"},
        {R"({"op":"add","args":{"type":"Node","parent":"Main/Nope"}})",
         R"({"ok":false,"error":{"code":"not_found","message":"There's no node at Main/Nope to add to.","path":"Main/Nope","fix":")" FIX_TREE R"("}})"},
        {R"({"op":"add","args":{"type":"Node","name":"Player"}})",
         R"({"ok":false,"error":{"code":"name_taken","message":"Main already has a child called Player.","path":"Main/Player","fix":"Pick another name, or leave name out to be given a free one."}})"},
        {R"({"op":"add","args":{"type":"Node","name":"Gun","parent":"Main/Player"}})",
         R"({"ok":false,"error":{"code":"name_taken","message":"Player already has a child called Gun.","path":"Main/Player/Gun","fix":"Pick another name, or leave name out to be given a free one."}})"},
        {R"({"op":"add","args":{"type":"Node","name":"a/b"}})",
         R"({"ok":false,"error":{"code":"bad_name","message":"A node's name can't have a / in it, since paths are names joined by /.","fix":")" FIX_NAME R"("}})"},
        {R"({"op":"add","args":{"type":"Node","name":".."}})",
         R"({"ok":false,"error":{"code":"bad_name","message":"A node can't be called . or ..","fix":")" FIX_NAME R"("}})"},
        {R"({"op":"add","args":{"type":"Node","index":4}})",
         R"({"ok":false,"error":{"code":"bad_input","message":"add's index is from 0 to 3 here, the number of children Main has."}})"},
        {R"({"op":"add","args":{"type":"Node","index":-1}})",
         R"({"ok":false,"error":{"code":"bad_input","message":"add's index is from 0 to 3 here, the number of children Main has."}})"},
        {R"({"op":"add","args":{"type":"Node","index":1.5}})",
         R"({"ok":false,"error":{"code":"bad_input","message":"add's index should be a whole number, and is 1.5."}})"},
        {R"({"op":"add","args":{"type":"Sprite2D","props":{"position":[1,2],"nosuch":1}}})",
         R"({"ok":false,"error":{"code":"bad_prop","message":"A Sprite2D has no property called nosuch. It has: code, position, rotation, scale, visible, z_index, texture, size, modulate, centered.","fix":"Run classes to see each type's properties."}})"},
        {R"({"op":"add","args":{"type":"Node2D","props":{"z_index":5000}}})",
         R"({"ok":false,"error":{"code":"bad_value","message":"z_index is from -4096 to 4096, and 5000 isn't."}})"},
        {R"({"op":"add","args":{"type":"Node2D","props":{"text":"x"}}})",
         R"({"ok":false,"error":{"code":"bad_prop","message":"A Node2D has no property called text. It has: code, position, rotation, scale, visible, z_index.","fix":"Run classes to see each type's properties."}})"},
        {R"({"op":"add","args":{"type":"Node","props":[]}})",
         R"({"ok":false,"error":{"code":"bad_input","message":"add's props should be an object, and is []."}})"},
    });
    // Equal text means none of the refused adds changed the scene.
    char* after = scene_write_snapshot(s->scene);
    EXPECT_STREQ(before, after);
    // Both snapshot strings belong to the test and are released with mem_release.
    mem_release(before);
    mem_release(after);
}

// Free names, places and initial properties of added nodes, starting from an empty Main.
TEST_F(EditorTest, AddPlacesAndNamesNodes) {
    // A second unnamed Sprite2D becomes Sprite2D2. First at index 0 goes in front. Last at index 3
    // lands at the end, since Main then holds three children. An empty props object is accepted.
    run_cases({
        {R"({"op":"add","args":{"type":"Sprite2D"}})", R"({"ok":true,"result":{"path":"Main/Sprite2D"}})"},
        {R"({"op":"add","args":{"type":"Sprite2D"}})", R"({"ok":true,"result":{"path":"Main/Sprite2D2"}})"},
        {R"({"op":"add","args":{"type":"Node","name":"First","index":0}})", R"({"ok":true,"result":{"path":"Main/First"}})"},
        {R"({"op":"add","args":{"type":"Node","name":"Last","index":3}})", R"({"ok":true,"result":{"path":"Main/Last"}})"},
        {R"({"op":"add","args":{"type":"Label","parent":"Main/First","props":{"text":"hi","font_color":"#FF8000","font_size":3.0}}})",
         R"({"ok":true,"result":{"path":"Main/First/Label"}})"},
        {R"({"op":"add","args":{"type":"Node","name":"Empty","props":{}}})", R"({"ok":true,"result":{"path":"Main/Empty"}})"},
    });
    // The parsed result belongs to the test and is freed with json_free once its children list is
    // checked.
    JsonValue* main = result_of(R"({"op":"get","args":{"path":"Main"}})");
    char* children = json_write(json_get(main, "children"));
    // Worked order: First, Sprite2D, Sprite2D2, then Last at the end of three, then Empty appended
    // after it.
    EXPECT_STREQ(children, R"(["First","Sprite2D","Sprite2D2","Last","Empty"])");
    mem_release(children);
    json_free(main);
    JsonValue* label = result_of(R"({"op":"get","args":{"path":"Main/First/Label"}})");
    const JsonValue* props = json_get(label, "props");
    EXPECT_STREQ(json_get_string(props, "text"), "hi");
    // The colour sent as #FF8000 reads back in lower case, so get returns a normalised form rather
    // than the text sent.
    EXPECT_STREQ(json_get_string(props, "font_color"), "#ff8000");
    // font_size was sent as 3.0 and compares equal to the number 3 read back.
    EXPECT_EQ(json_get(props, "font_size")->number, 3);
    json_free(label);
}

TEST_F(EditorTest, Remove) {
    // A sibling whose name starts with the same letters as Player is added and selected next.
    build_small_scene();
    // With PlayerB selected, removing Main/Player must not clear the selection just because the
    // path strings share a prefix.
    ok({R"({"op":"add","args":{"type":"Node","name":"PlayerB"}})", R"({"op":"select","args":{"path":"Main/PlayerB"}})"});
    // In the status reply, undo 8 counts every step so far: the small scene's steps, the add of
    // PlayerB and this remove. nodes 5 is Main, UI, PlayerLabel, Camera and PlayerB, once Player
    // and Gun are gone. The remove's nodes 2 is Player plus the Gun under it, matching the note's
    // "the 1 under it".
    run_cases({
        {R"({"op":"remove","args":{"path":"Main"}})",
         R"({"ok":false,"error":{"code":"cant_remove_root","message":"The root can't be removed: a scene always has one.","path":"Main","fix":"To start again, run new."}})"},
        {R"({"op":"remove","args":{"path":"Main/Nope"}})",
         R"({"ok":false,"error":{"code":"not_found","message":"There's no node at Main/Nope.","path":"Main/Nope","fix":")" FIX_TREE R"("}})"},
        // A selection that only starts with the same letters stays.
        {R"({"op":"remove","args":{"path":"Main/Player"}})", R"({"ok":true,"result":{"removed":"Main/Player","nodes":2}})"},
        {R"({"op":"status"})",
         R"({"ok":true,"result":{"version":"0.1.0","mode":"headless","scene":{"file":null,"unsaved":true,"root":"Main","nodes":5},"selected":"Main/PlayerB","undo":8,"redo":0,"undo_next":"removed Main/Player and the 1 under it"}})"},
        // Given no path, it removes the selected node and clears the selection.
        {R"({"op":"remove"})", R"({"ok":true,"result":{"removed":"Main/PlayerB","nodes":1}})"},
        {R"({"op":"remove"})",
         R"({"ok":false,"error":{"code":"nothing_selected","message":"No path was given, and nothing is selected.","fix":"Give a path, or pick a node first with select."}})"},
        {R"({"op":"undo"})", R"({"ok":true,"result":{"undid":"removed Main/PlayerB","by":"script"}})"},
    });
    // Undo brings the selection back with the node.
    EXPECT_STREQ(s->selection, "Main/PlayerB");
    // A selection below the removed node is cleared.
    ok({R"({"op":"select","args":{"path":"Main/UI/PlayerLabel"}})"});
    // PlayerLabel sits under UI, so removing UI takes the selection with it. nodes 2 is UI plus
    // PlayerLabel.
    EXPECT_EQ(run(R"({"op":"remove","args":{"path":"Main/UI"}})"), R"({"ok":true,"result":{"removed":"Main/UI","nodes":2}})");
    // A cleared selection is a null pointer, not an empty string.
    EXPECT_EQ(s->selection, nullptr);
}

TEST_F(EditorTest, Rename) {
    build_small_scene();
    // The selection sits below the node to be renamed, to show that its path is rewritten.
    ok({R"({"op":"select","args":{"path":"Main/Player/Gun"}})"});
    // rename's name_taken fix differs from add's: rename gives no free name, so it only asks for
    // another one.
    run_cases({
        {R"({"op":"rename","args":{"path":"Main/Player","name":"UI"}})",
         R"({"ok":false,"error":{"code":"name_taken","message":"Main already has a child called UI.","path":"Main/Player","fix":"Pick another name."}})"},
        {R"({"op":"rename","args":{"path":"Main/Player","name":"."}})",
         R"({"ok":false,"error":{"code":"bad_name","message":"A node can't be called . or ..","fix":")" FIX_NAME R"("}})"},
        {R"({"op":"rename","args":{"path":"Main/Player","name":""}})",
         R"({"ok":false,"error":{"code":"bad_name","message":"A node's name can't be empty.","fix":")" FIX_NAME R"("}})"},
        {R"({"op":"rename","args":{"path":"Main/Player"}})",
         R"({"ok":false,"error":{"code":"bad_input","message":"rename needs name: The new name, unique among its siblings."}})"},
        {R"({"op":"rename","args":{"path":"Main/Player","name":"Hero"}})", R"({"ok":true,"result":{"path":"Main/Hero"}})"},
    });
    // Renaming Player to Hero rewrote the middle of the selected path: Main/Player/Gun became
    // Main/Hero/Gun.
    EXPECT_STREQ(s->selection, "Main/Hero/Gun");
    // The root has no siblings; the selection follows it too.
    EXPECT_EQ(run(R"({"op":"rename","args":{"path":"Main","name":"Level"}})"), R"({"ok":true,"result":{"path":"Level"}})");
    // The root's new name replaces the first part of every path, so the selection becomes
    // Level/Hero/Gun.
    EXPECT_STREQ(s->selection, "Level/Hero/Gun");
    // Renaming to the same name changes nothing and makes no undo step.
    uint32_t undo = s->undo.count;
    // No path is given, so rename acts on the selected Gun. Giving it the name it already has
    // succeeds and returns the unchanged path.
    EXPECT_EQ(run(R"({"op":"rename","args":{"name":"Gun"}})"), R"({"ok":true,"result":{"path":"Level/Hero/Gun"}})");
    EXPECT_EQ(s->undo.count, undo);
    // The same-name rename left no step, so this undo reaches the root rename.
    EXPECT_EQ(run(R"({"op":"undo"})"), R"({"ok":true,"result":{"undid":"renamed Main to Level","by":"script"}})");
    // Undo also rewrites the selection back under the old root name.
    EXPECT_STREQ(s->selection, "Main/Hero/Gun");
}

// Moves under new parents and within one parent, what each move refuses, and undo and redo of the
// selection below the moved node.
TEST_F(EditorTest, Reparent) {
    build_small_scene();
    // A second Gun under Main sets up a clash with Player's Gun. It also gives Main four children:
    // Player, UI, Camera and Gun.
    ok({R"({"op":"add","args":{"type":"Node","name":"Gun"}})", R"({"op":"select","args":{"path":"Main/UI/PlayerLabel"}})"});
    // Trace of the good moves. Gun moves to place 0, giving Gun, Player, UI, Camera. UI then joins
    // Player after its Gun at place 1. UI then moves within Player to place 0, which is why the
    // tree lists UI before Gun. For a move within its own parent the node isn't counted twice, so
    // four children allow only places 0 to 3. A name clash asks for a rename, since reparent keeps
    // the node's name.
    run_cases({
        {R"({"op":"reparent","args":{"path":"Main/UI","parent":"Main/UI/PlayerLabel"}})",
         R"({"ok":false,"error":{"code":"would_loop","message":"Main/UI can't go under Main/UI/PlayerLabel, which is itself or one of its own descendants.","path":"Main/UI"}})"},
        {R"({"op":"reparent","args":{"path":"Main/UI","parent":"Main/UI"}})",
         R"({"ok":false,"error":{"code":"would_loop","message":"Main/UI can't go under Main/UI, which is itself or one of its own descendants.","path":"Main/UI"}})"},
        {R"({"op":"reparent","args":{"path":"Main","parent":"Main/UI"}})",
         R"({"ok":false,"error":{"code":"cant_move_root","message":"The root can't be moved under another node.","path":"Main"}})"},
        {R"({"op":"reparent","args":{"path":"Main/UI","parent":"Main/Nope"}})",
         R"({"ok":false,"error":{"code":"not_found","message":"There's no node at Main/Nope to move it under.","path":"Main/Nope","fix":")" FIX_TREE R"("}})"},
        {R"({"op":"reparent","args":{"path":"Main/Gun","parent":"Main/Player"}})",
         R"({"ok":false,"error":{"code":"name_taken","message":"Player already has a child called Gun.","path":"Main/Gun","fix":"Rename one of them first."}})"},
        {R"({"op":"reparent","args":{"path":"Main/Gun"}})",
         R"({"ok":false,"error":{"code":"bad_input","message":"reparent needs parent: The path of the node to put it under."}})"},
        // Within its own parent (4 children) the places are 0 to 3.
        {R"({"op":"reparent","args":{"path":"Main/Gun","parent":"Main","index":4}})",
         R"({"ok":false,"error":{"code":"bad_input","message":"reparent's index is from 0 to 3 here: its place among its new siblings."}})"},
        {R"({"op":"reparent","args":{"path":"Main/Gun","parent":"Main","index":0}})", R"({"ok":true,"result":{"path":"Main/Gun","index":0}})"},
        {R"({"op":"reparent","args":{"path":"Main/UI","parent":"Main/Player"}})", R"({"ok":true,"result":{"path":"Main/Player/UI","index":1}})"},
        {R"({"op":"reparent","args":{"path":"Main/Player/UI","parent":"Main/Player","index":0}})",
         R"({"ok":true,"result":{"path":"Main/Player/UI","index":0}})"},
        {R"({"op":"tree"})",
         R"({"ok":true,"result":{"nodes":[{"path":"Main","type":"Node2D","children":3},{"path":"Main/Gun","type":"Node","children":0},{"path":"Main/Player","type":"Sprite2D","children":2},{"path":"Main/Player/UI","type":"Control","children":1},{"path":"Main/Player/UI/PlayerLabel","type":"Label","children":0},{"path":"Main/Player/Gun","type":"Node2D","children":0},{"path":"Main/Camera","type":"Camera2D","children":0}]}})"},
        {R"({"op":"undo"})", R"({"ok":true,"result":{"undid":"moved Main/Player/UI to Main/Player/UI, place 0","by":"script"}})"},
        {R"({"op":"undo"})", R"({"ok":true,"result":{"undid":"moved Main/UI to Main/Player/UI, place 1","by":"script"}})"},
    });
    // Both undos put UI back under Main, and the selection inside it returned to its old path.
    EXPECT_STREQ(s->selection, "Main/UI/PlayerLabel");
    // Redo replays the move of UI under Player, and the selection inside UI follows again.
    EXPECT_EQ(run(R"({"op":"redo"})"), R"({"ok":true,"result":{"redid":"moved Main/UI to Main/Player/UI, place 1","by":"script"}})");
    EXPECT_STREQ(s->selection, "Main/Player/UI/PlayerLabel");
    // Moving to the place it already has makes no undo step.
    uint32_t undo = s->undo.count;
    // Main's children are now Gun, Player and Camera, so Camera already sits at place 2, the last.
    // A move to Main with no index asks for the place it already has.
    EXPECT_EQ(run(R"({"op":"reparent","args":{"path":"Main/Camera","parent":"Main"}})"),
              R"({"ok":true,"result":{"path":"Main/Camera","index":2}})");
    EXPECT_EQ(s->undo.count, undo);
}

// Copies of a subtree, their free names and what they carry with them.
TEST_F(EditorTest, Duplicate) {
    build_small_scene();
    // A copy takes a free name by adding 2, as add does, and keeps its children and groups. find
    // by group lists every copy, and find by the lower-case name gun still finds each Gun. The
    // order Player, Hero, Player2 fits each copy being placed right after its original.
    run_cases({
        {R"({"op":"duplicate","args":{"path":"Main"}})",
         R"({"ok":false,"error":{"code":"cant_duplicate_root","message":"The root can't be duplicated: a scene has one root.","path":"Main"}})"},
        {R"({"op":"duplicate","args":{"path":"Main/Player","name":"UI"}})",
         R"({"ok":false,"error":{"code":"name_taken","message":"Main already has a child called UI.","path":"Main/Player","fix":"Pick another name, or leave name out to be given a free one."}})"},
        {R"({"op":"duplicate","args":{"path":"Main/Player","name":"a\u0001b"}})",
         R"({"ok":false,"error":{"code":"bad_name","message":"A node's name can't have control characters in it.","fix":")" FIX_NAME R"("}})"},
        {R"({"op":"duplicate","args":{"path":"Main/Player"}})", R"({"ok":true,"result":{"path":"Main/Player2"}})"},
        {R"({"op":"duplicate","args":{"path":"Main/Player","name":"Hero"}})", R"({"ok":true,"result":{"path":"Main/Hero"}})"},
        {R"({"op":"find","args":{"group":"players"}})",
         R"({"ok":true,"result":{"paths":["Main/Player","Main/Hero","Main/Player2"]}})"},
        {R"({"op":"find","args":{"name":"gun"}})",
         R"({"ok":true,"result":{"paths":["Main/Player/Gun","Main/Hero/Gun","Main/Player2/Gun"]}})"},
    });
}

// A copy that would take the scene past the most it may hold is refused,
// as opening such a scene would be; a small copy beside it still works.
TEST_F(EditorTest, DuplicateStaysWithinTheSceneLimit) {
    // Crowd is built with node functions straight into the tree, not through commands, so building
    // it leaves no undo step.
    SceneNode* big = node_new(node_class_find("Node"), "Crowd");
    // Half the limit plus ten children. Taking the limit as the 1000000 the message states, Crowd
    // with itself holds 500011 nodes, and the scene holds 500013 with Main and Small. One copy
    // would make 1000024.
    const int32_t count = SCENE_MAX_NODES / 2 + 10;
    for (int32_t i = 0; i < count; i++) {
        char name[16];
        // The names N0, N1 and so on are all different, so no insert clashes.
        snprintf(name, sizeof name, "N%d", (int)i);
        node_insert_child(big, node_new(node_class_find("Node"), name), i);
    }
    // Crowd goes in at place 0 of Main.
    node_insert_child(s->scene, big, 0);
    // A one-node sibling, added by command, whose copy fits easily.
    ok({R"({"op":"add","args":{"type":"Node","name":"Small"}})"});
    run_case(R"({"op":"duplicate","args":{"path":"Main/Crowd"}})",
             R"({"ok":false,"error":{"code":"scene_full","message":"Duplicating Main/Crowd would bring the scene to more than 1000000 nodes, and a scene can hold at most 1000000.","path":"Main/Crowd","fix":"Duplicate a smaller part, or split the scene into scenes that are opened one at a time."}})");
    // count + 3 is Crowd's children plus Crowd, Main and Small. The refused copy added nothing.
    EXPECT_EQ(node_count(s->scene), count + 3);
    // With the scene over half full, a small copy still fits. So the refusal depends on the copy's
    // size.
    run_case(R"({"op":"duplicate","args":{"path":"Main/Small"}})", R"({"ok":true,"result":{"path":"Main/Small2"}})");
}

// A copy of a node whose name is already at 200 characters.
TEST_F(EditorTest, DuplicateNearTheNameLimitStaysReadable) {
    // Adding a digit to this name to make a free one would give 201 characters, yet the copy's
    // name is expected to stay within 200.
    std::string long_name(200, 'A');
    ok({R"({"op":"add","args":{"type":"Node","name":")" + long_name + R"("}})",
        R"({"op":"duplicate","args":{"path":"Main/)" + long_name + R"("}})"});
    // Only the original and its copy sit under Main.
    ASSERT_EQ(s->scene->child_count, 2);
    EXPECT_LE(strlen(s->scene->children[1]->name), 200u);
    // Both the snapshot and the file form read back, so undo still works.
    EXPECT_EQ(run(R"({"op":"undo"})").rfind("{\"ok\":true", 0), 0u);
    // The undo took away just the copy.
    EXPECT_EQ(s->scene->child_count, 1);
}

// set in its single and many-property forms, what it refuses and what it reports as changed.
TEST_F(EditorTest, Set) {
    build_small_scene();
    ok({R"({"op":"select","args":{"path":"Main/Player"}})"});
    // Errors about values carry the node's path, even when the node came from the selection.
    // Exactly one form is allowed, prop with value or props alone, so every mix or lack gets the
    // same bad_input. A refused multi-property set keeps none of it: the position [5,6] never
    // reaches Gun, as the get shows [0,0]. rotation 0 was already 0, so changed lists only the
    // other three. The undo label keeps the colour as sent.
    run_cases({
        {R"({"op":"set","args":{"prop":"z_index","value":5000}})",
         R"({"ok":false,"error":{"code":"bad_value","message":"z_index is from -4096 to 4096, and 5000 isn't.","path":"Main/Player"}})"},
        {R"({"op":"set","args":{"path":"Main/Player/Gun","props":{"position":[1,2],"nosuch":1}}})",
         R"({"ok":false,"error":{"code":"bad_prop","message":"A Node2D has no property called nosuch. It has: code, position, rotation, scale, visible, z_index.","path":"Main/Player/Gun","fix":"Run classes to see each type's properties."}})"},
        {R"({"op":"set","args":{"prop":"position"}})",
         R"({"ok":false,"error":{"code":"bad_input","message":"set takes either prop and value, for one property, or props, an object of several."}})"},
        {R"({"op":"set","args":{"value":1}})",
         R"({"ok":false,"error":{"code":"bad_input","message":"set takes either prop and value, for one property, or props, an object of several."}})"},
        {R"({"op":"set","args":{"prop":"position","value":[1,2],"props":{}}})",
         R"({"ok":false,"error":{"code":"bad_input","message":"set takes either prop and value, for one property, or props, an object of several."}})"},
        {R"({"op":"set"})",
         R"({"ok":false,"error":{"code":"bad_input","message":"set takes either prop and value, for one property, or props, an object of several."}})"},
        {R"({"op":"set","args":{"prop":"position","value":null}})",
         R"({"ok":false,"error":{"code":"bad_value","message":"position should be a list of two numbers, [x, y], and is null.","path":"Main/Player"}})"},
        {R"({"op":"set","args":{"prop":"position","value":[1,2,3]}})",
         R"({"ok":false,"error":{"code":"bad_value","message":"position should be a list of two numbers, [x, y], and is [1,2,3].","path":"Main/Player"}})"},
        {R"({"op":"set","args":{"prop":"size","value":[10,-1]}})",
         R"({"ok":false,"error":{"code":"bad_value","message":"size is from 0 to 1000000, and [10,-1] isn't.","path":"Main/Player"}})"},
        {R"({"op":"set","args":{"prop":"modulate","value":"#f80"}})",
         R"({"ok":false,"error":{"code":"bad_value","message":"modulate should be a colour: \"#rrggbb\", \"#rrggbbaa\", or a list of three or four numbers from 0 to 1, and is \"#f80\".","path":"Main/Player"}})"},
        {R"({"op":"set","args":{"path":"Main/Player/Gun","props":{"position":[5,6],"rotation":1e39}}})",
         R"({"ok":false,"error":{"code":"bad_value","message":"rotation should be a number, and is 1e+39.","path":"Main/Player/Gun"}})"},
        {R"({"op":"get","args":{"path":"Main/Player/Gun"}})",
         R"({"ok":true,"result":{"path":"Main/Player/Gun","name":"Gun","type":"Node2D","parent":"Main/Player","index":0,"children":[],"props":{"code":"","position":[0,0],"rotation":0,"scale":[1,1],"visible":true,"z_index":0},"groups":[]}})"},
        {R"({"op":"set","args":{"prop":"position","value":[8,16]}})", R"({"ok":true,"result":{"path":"Main/Player","changed":["position"]}})"},
        {R"({"op":"set","args":{"props":{"position":[1,2],"visible":false,"rotation":0,"modulate":"#FF8000"}}})",
         R"({"ok":true,"result":{"path":"Main/Player","changed":["position","visible","modulate"]}})"},
        {R"({"op":"undo"})",
         R"({"ok":true,"result":{"undid":"set Main/Player position = [1,2], visible = false, modulate = \"#FF8000\"","by":"script"}})"},
        // -0 differs from 0 bit for bit.
        {R"({"op":"set","args":{"path":"Main/Player/Gun","prop":"position","value":[-0,0]}})",
         R"({"ok":true,"result":{"path":"Main/Player/Gun","changed":["position"]}})"},
    });
}

// A set whose values all match leaves the redo stack alone.
TEST_F(EditorTest, SetThatChangesNothingMakesNoStepAndKeepsRedo) {
    build_small_scene();
    // Setting z_index to 3 and then undoing it leaves one redo step, which the later redo must
    // still find.
    ok({R"({"op":"set","args":{"path":"Main/Player","prop":"z_index","value":3}})", R"({"op":"undo"})"});
    uint32_t undo = s->undo.count;
    EXPECT_EQ(s->redo.count, 1u);
    // After the undo, Player already has z_index 0 and visible true, so nothing differs. changed
    // is empty and the note says so.
    EXPECT_EQ(run(R"({"op":"set","args":{"path":"Main/Player","props":{"z_index":0,"visible":true}}})"),
              R"({"ok":true,"result":{"path":"Main/Player","changed":[]}})");
    EXPECT_STREQ(s->last_message, "set Main/Player: nothing changed");
    EXPECT_STREQ(s->log[s->log_count - 1].said, "set Main/Player: nothing changed");
    EXPECT_EQ(s->undo.count, undo);
    EXPECT_EQ(s->redo.count, 1u);
    // The kept redo step still applies z_index 3.
    EXPECT_EQ(run(R"({"op":"redo"})"),
              R"({"ok":true,"result":{"redid":"set Main/Player z_index = 3","by":"script"}})");
}

// Joining and leaving groups, the notes each writes, and what a group name may hold.
TEST_F(EditorTest, Group) {
    build_small_scene();
    // Joining appends to the end of the node's groups, and leaving takes one out in place. Asking
    // for what is already so still succeeds, with changed false. Unlike a node's name, a group
    // name may contain /, but it can't be empty or hold control characters.
    run_cases({
        {R"({"op":"group","args":{"path":"Main/Player","name":"enemies"}})",
         R"({"ok":true,"result":{"path":"Main/Player","changed":true,"groups":["players","enemies"]}})"},
        {R"({"op":"group","args":{"path":"Main/Player","name":"enemies"}})",
         R"({"ok":true,"result":{"path":"Main/Player","changed":false,"groups":["players","enemies"]}})"},
        {R"({"op":"group","args":{"path":"Main/Player","name":"players","remove":true}})",
         R"({"ok":true,"result":{"path":"Main/Player","changed":true,"groups":["enemies"]}})"},
        {R"({"op":"group","args":{"path":"Main/Player","name":"players","remove":true}})",
         R"({"ok":true,"result":{"path":"Main/Player","changed":false,"groups":["enemies"]}})"},
        {R"({"op":"group","args":{"path":"Main/Player","name":"a/b","remove":false}})",
         R"({"ok":true,"result":{"path":"Main/Player","changed":true,"groups":["enemies","a/b"]}})"},
        {R"({"op":"group","args":{"path":"Main/Player","name":""}})",
         R"({"ok":false,"error":{"code":"bad_name","message":"A group's name can't be empty.","fix":")" FIX_NAME R"("}})"},
        {R"({"op":"group","args":{"path":"Main/Player","name":"a\tb"}})",
         R"({"ok":false,"error":{"code":"bad_name","message":"A group's name can't have control characters in it.","fix":")" FIX_NAME R"("}})"},
        {R"({"op":"group","args":{"path":"Main/Player"}})",
         R"({"ok":false,"error":{"code":"bad_input","message":"group needs name: The group's name, such as enemies."}})"},
        {R"({"op":"group","args":{"path":"Main/Player","name":"x","color":"red"}})",
         R"({"ok":false,"error":{"code":"bad_input","message":"group takes no input called color. It takes path, name, remove.","fix":"Run ops to see what each command takes."}})"},
        {R"({"op":"group","args":{"path":"Main/Player","name":"x","remove":1}})",
         R"({"ok":false,"error":{"code":"bad_input","message":"group's remove should be true or false, and is 1."}})"},
    });
    // Notes: what changed, or what already was so.
    const char* said[] = {"Main/Player joined the group enemies", "Main/Player was already in the group enemies",
                          "Main/Player left the group players", "Main/Player was not in the group players"};
    // Ten cases ran and each left a log entry, refusals included, so the first four notes begin
    // ten entries from the end.
    uint32_t first = s->log_count - 10;
    for (int i = 0; i < 4; i++) EXPECT_STREQ(s->log[first + (uint32_t)i].said, said[i]);
}

// Every edit is one undo step labelled with its note; undo puts back the
// scene exactly as it was and redo puts the edit back exactly.
TEST(EditorUndo, EveryEditUndoesAndRedoesExactly) {
    // A request and the undo label, its note, that it must produce.
    struct EditCase {
        const char* request;
        const char* note;
    };
    const EditCase cases[] = {
        {R"({"op":"add","args":{"type":"Sprite2D"}})", "added Main/Sprite2D (Sprite2D)"},
        {R"({"op":"add","args":{"type":"Node","name":"N","parent":"Main/UI","index":0}})", "added Main/UI/N (Node)"},
        {R"({"op":"remove","args":{"path":"Main/Player"}})", "removed Main/Player and the 1 under it"},
        {R"({"op":"remove","args":{"path":"Main/Camera"}})", "removed Main/Camera"},
        {R"({"op":"rename","args":{"path":"Main/Player","name":"Hero"}})", "renamed Main/Player to Hero"},
        {R"({"op":"reparent","args":{"path":"Main/Camera","parent":"Main/Player/Gun"}})",
         "moved Main/Camera to Main/Player/Gun/Camera, place 0"},
        {R"({"op":"duplicate","args":{"path":"Main/UI"}})", "duplicated Main/UI as UI2"},
        {R"({"op":"set","args":{"path":"Main/Camera","props":{"zoom":[2,2],"enabled":false}}})",
         "set Main/Camera zoom = [2,2], enabled = false"},
        {R"({"op":"group","args":{"path":"Main/UI/PlayerLabel","name":"hud"}})", "Main/UI/PlayerLabel joined the group hud"},
        {R"({"op":"group","args":{"path":"Main/Player","name":"players","remove":true}})", "Main/Player left the group players"},
        {R"({"op":"new","args":{"type":"Control","name":"UI"}})", "started a new scene with root UI (Control)"},
        {R"({"op":"batch","args":{"ops":[{"op":"add","args":{"type":"Node","name":"B"}},{"op":"select","args":{"path":"Main/B"}},{"op":"rename","args":{"name":"C"}}]}})",
         "added Main/B (Node); selected Main/B; renamed Main/B to C"},
    };
    // Each case gets its own headless session, so one edit's history can't affect the next. The
    // live block count taken around the session shows that everything it allocated is freed.
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.request);
        int64_t live = mem_live_blocks();
        Session* s = session_new_headless();
        auto run = [&](const char* line) {
            // Every line runs under one actor name, and undo and redo report that same name back
            // in by.
            char* out = session_run_line(s, "claude", line, strlen(line));
            std::string text = without_seq(out);
            mem_release(out);
            return text;
        };
        // Builds Main with Player (holding Gun, in group players), UI (holding PlayerLabel) and
        // Camera, then selects Gun, so every edit starts from one known state.
        for (const char* line : {R"({"op":"add","args":{"type":"Sprite2D","name":"Player"}})",
                                 R"({"op":"add","args":{"type":"Node2D","name":"Gun","parent":"Main/Player"}})",
                                 R"({"op":"add","args":{"type":"Control","name":"UI"}})",
                                 R"({"op":"add","args":{"type":"Label","name":"PlayerLabel","parent":"Main/UI"}})",
                                 R"({"op":"add","args":{"type":"Camera2D","name":"Camera"}})",
                                 R"({"op":"group","args":{"path":"Main/Player","name":"players"}})",
                                 R"({"op":"select","args":{"path":"Main/Player/Gun"}})"})
            ASSERT_EQ(run(line).rfind("{\"ok\":true", 0), 0u) << line;
        // The scene text and selection before the edit, for comparison after undo. A missing
        // selection is written as (none) so both can be compared as strings.
        char* before = scene_write_snapshot(s->scene);
        std::string selection_before = s->selection ? s->selection : "(none)";
        uint32_t undo_before = s->undo.count;

        ASSERT_EQ(run(c.request).rfind("{\"ok\":true", 0), 0u);
        EXPECT_EQ(s->undo.count, undo_before + 1);
        // The newest undo record's label must equal the note. The batch case shows that a batch's
        // label joins its steps' notes with semicolons, select included.
        EXPECT_STREQ(s->undo.records[s->undo.count - 1].label, c.note);
        char* after = scene_write_snapshot(s->scene);
        std::string selection_after = s->selection ? s->selection : "(none)";
        // Each case must change the snapshot, so an edit that did nothing can't pass by comparing
        // equal.
        EXPECT_STRNE(before, after);

        EXPECT_EQ(run(R"({"op":"undo"})"), std::string(R"({"ok":true,"result":{"undid":")") + c.note + R"(","by":"claude"}})");
        char* undone = scene_write_snapshot(s->scene);
        // Undo must give back the exact scene text as well as the selection.
        EXPECT_STREQ(undone, before);
        EXPECT_EQ(s->selection ? s->selection : "(none)", selection_before);

        EXPECT_EQ(run(R"({"op":"redo"})"), std::string(R"({"ok":true,"result":{"redid":")") + c.note + R"(","by":"claude"}})");
        char* redone = scene_write_snapshot(s->scene);
        // Redo must give exactly the edited scene, and the selection the edit left.
        EXPECT_STREQ(redone, after);
        EXPECT_EQ(s->selection ? s->selection : "(none)", selection_after);
        // The redo emptied the redo stack, so a second redo is refused.
        EXPECT_EQ(run(R"({"op":"redo"})"),
                  R"({"ok":false,"error":{"code":"nothing_to_redo","message":"There's nothing to redo."}})");

        mem_release(before);
        mem_release(after);
        mem_release(undone);
        mem_release(redone);
        // Once the snapshots and the session are freed, the count of live blocks must be back
        // where it started.
        session_free(s);
        EXPECT_EQ(mem_live_blocks(), live);
    }
}

// Refusals of every editing command leave the scene, the undo stack and the selection as they
// were.
TEST_F(EditorTest, RefusedEditsLeaveNoTrace) {
    build_small_scene();
    ok({R"({"op":"select","args":{"path":"Main/Player"}})"});
    char* before = scene_write_snapshot(s->scene);
    uint32_t undo = s->undo.count;
    // Each line fails a different check: a wrongly typed property, removing the root, a taken name
    // for the selected Player, a move under Player's own child, a taken name for the copy, a
    // partly good set, an empty group name, and an unknown type for new. Several act on the
    // selection, Main/Player.
    for (const char* line : {
             R"({"op":"add","args":{"type":"Node","props":{"code":1}}})",
             R"({"op":"remove","args":{"path":"Main"}})",
             R"({"op":"rename","args":{"name":"UI"}})",
             R"({"op":"reparent","args":{"parent":"Main/Player/Gun"}})",
             R"({"op":"duplicate","args":{"name":"Camera"}})",
             R"({"op":"set","args":{"props":{"position":[3,4],"z_index":9999}}})",
             R"({"op":"group","args":{"name":""}})",
             R"({"op":"new","args":{"type":"Nope"}})",
         }) {
        EXPECT_EQ(run(line).rfind("{\"ok\":false", 0), 0u) << line;
    }
    char* after = scene_write_snapshot(s->scene);
    // Not even the refused new, which on success starts a new scene, may leave a change.
    EXPECT_STREQ(before, after);
    EXPECT_EQ(s->undo.count, undo);
    EXPECT_STREQ(s->selection, "Main/Player");
    mem_release(before);
    mem_release(after);
}

// The empty-stack refusals, then how many steps the undo stack keeps.
TEST_F(EditorTest, UndoLimitsAndEmptyStacks) {
    run_cases({
        {R"({"op":"undo"})", R"({"ok":false,"error":{"code":"nothing_to_undo","message":"There's nothing to undo."}})"},
        {R"({"op":"redo"})", R"({"ok":false,"error":{"code":"nothing_to_redo","message":"There's nothing to redo."}})"},
    });
    // Only one node, so every set below hits the same property.
    ok({R"({"op":"add","args":{"type":"Node2D","name":"P"}})"});
    // Each set gives z_index a new value, 1 to 300, so each one is a real change and a new step.
    for (int i = 1; i <= 300; i++) {
        std::string line = R"({"op":"set","args":{"path":"Main/P","prop":"z_index","value":)" + std::to_string(i) + "}}";
        ASSERT_EQ(run(line), R"({"ok":true,"result":{"path":"Main/P","changed":["z_index"]}})");
    }
    // The add and the 300 sets make 301 steps, but the stack keeps only 256. The oldest 45 were
    // dropped: the add and sets 1 to 44.
    EXPECT_EQ(s->undo.count, 256u);
    for (int i = 0; i < 256; i++) ASSERT_EQ(run(R"({"op":"undo"})").rfind("{\"ok\":true", 0), 0u) << i;
    EXPECT_EQ(run(R"({"op":"undo"})"), R"({"ok":false,"error":{"code":"nothing_to_undo","message":"There's nothing to undo."}})");
    JsonValue* p = result_of(R"({"op":"get","args":{"path":"Main/P"}})");
    // Undoing sets 300 down to 45 leaves the value from set 44. P still exists because its add was
    // among the dropped steps.
    EXPECT_EQ(json_get(json_get(p, "props"), "z_index")->number, 44);
    json_free(p);
}

// Batches apply all their steps or none, refuse some commands as steps, and become one undo step.
TEST_F(EditorTest, BatchIsAllOrNothing) {
    build_small_scene();
    ok({R"({"op":"select","args":{"path":"Main/Camera"}})"});
    // Snapshot, undo count and selection before the failing batches.
    char* before = scene_write_snapshot(s->scene);
    uint32_t undo = s->undo.count;
    // A failing batch names the failed step, counted from 1, and its op, and says nothing was
    // kept. Steps already done before it, such as the add, select and rename here, are taken back.
    // undo, save, new, open and batch itself are refused as steps. So are a step with an extra id
    // key and an unknown op.
    run_cases({
        {R"({"op":"batch","args":{"ops":[{"op":"add","args":{"type":"Node","name":"New"}},{"op":"select","args":{"path":"Main/New"}},{"op":"set","args":{"path":"Main/Nope","prop":"z_index","value":1}}]}})",
         R"({"ok":false,"error":{"code":"not_found","message":"Step 3 of the batch (set): There's no node at Main/Nope. Nothing in the batch was kept.","path":"Main/Nope","fix":")" FIX_TREE R"("}})"},
        {R"({"op":"batch","args":{"ops":[{"op":"rename","args":{"path":"Main/UI","name":"HUD"}},{"op":"set","args":{"path":"Main/HUD","prop":"visible","value":2}}]}})",
         R"({"ok":false,"error":{"code":"bad_value","message":"Step 2 of the batch (set): visible should be true or false, and is 2. Nothing in the batch was kept.","path":"Main/HUD"}})"},
        {R"({"op":"batch","args":{"ops":[{"op":"undo"}]}})",
         R"({"ok":false,"error":{"code":"cant_batch","message":"Step 1 of the batch: undo can't be part of a batch. A batch holds commands that edit or read the scene.","fix":"Run it on its own."}})"},
        {R"({"op":"batch","args":{"ops":[{"op":"tree"},{"op":"save","args":{"file":"x.qor"}}]}})",
         R"({"ok":false,"error":{"code":"cant_batch","message":"Step 2 of the batch: save can't be part of a batch. A batch holds commands that edit or read the scene.","fix":"Run it on its own."}})"},
        {R"({"op":"batch","args":{"ops":[{"op":"new"}]}})",
         R"({"ok":false,"error":{"code":"cant_batch","message":"Step 1 of the batch: new can't be part of a batch. A batch holds commands that edit or read the scene.","fix":"Run it on its own."}})"},
        {R"({"op":"batch","args":{"ops":[{"op":"open","args":{"file":"x.qor"}}]}})",
         R"({"ok":false,"error":{"code":"cant_batch","message":"Step 1 of the batch: open can't be part of a batch. A batch holds commands that edit or read the scene.","fix":"Run it on its own."}})"},
        {R"({"op":"batch","args":{"ops":[{"op":"batch","args":{"ops":[]}}]}})",
         R"({"ok":false,"error":{"code":"cant_batch","message":"Step 1 of the batch: batch can't be part of a batch. A batch holds commands that edit or read the scene.","fix":"Run it on its own."}})"},
        {R"({"op":"batch","args":{"ops":[{"op":"add","args":{"type":"Node"},"id":1}]}})",
         R"({"ok":false,"error":{"code":"bad_input","message":"Step 1 of the batch should be {\"op\": \"name\", \"args\": {...}}."}})"},
        {R"({"op":"batch","args":{"ops":[{"op":"tree"},{"op":"nosuch"}]}})",
         R"({"ok":false,"error":{"code":"unknown_op","message":"Step 2 of the batch: there's no command called nosuch.","fix":"Run ops to see every command and what it takes."}})"},
    });
    char* after = scene_write_snapshot(s->scene);
    // Even the batches that added, selected or renamed before failing left no trace.
    EXPECT_STREQ(before, after);
    EXPECT_EQ(s->undo.count, undo);
    EXPECT_STREQ(s->selection, "Main/Camera");
    mem_release(before);
    mem_release(after);

    // An empty batch changes nothing and makes no step.
    EXPECT_EQ(run(R"({"op":"batch","args":{"ops":[]}})"), R"({"ok":true,"result":{"results":[]}})");
    // An empty batch succeeds with no results and makes no step, but it is still logged with its
    // own note.
    EXPECT_EQ(s->undo.count, undo);
    EXPECT_STREQ(s->log[s->log_count - 1].said, "an empty batch");

    // A good batch is one step; reading steps and select are allowed.
    std::string out =
        run(R"({"op":"batch","args":{"ops":[{"op":"add","args":{"type":"Node2D","name":"Box"}},{"op":"select","args":{"path":"Main/Box"}},{"op":"set","args":{"prop":"position","value":[4,5]}},{"op":"find","args":{"name":"box"}},{"op":"ops","args":{"op":"quit"}}]}})");
    // The results come in step order. The set with no path acts on the node the select made two
    // steps earlier in the same batch. The reply is checked only up to the start of the ops step's
    // entry for quit.
    EXPECT_EQ(out.rfind(R"({"ok":true,"result":{"results":[{"path":"Main/Box"},{"selected":"Main/Box"},{"path":"Main/Box","changed":["position"]},{"paths":["Main/Box"]},{"ops":[{"name":"quit",)", 0), 0u) << out;
    EXPECT_EQ(s->undo.count, undo + 1);
    // The label joins only the notes of steps that edit or select. find and ops add nothing to it.
    EXPECT_STREQ(s->undo.records[s->undo.count - 1].label,
                 "added Main/Box (Node2D); selected Main/Box; set Main/Box position = [4,5]");
    EXPECT_EQ(run(R"({"op":"undo"})"),
              R"({"ok":true,"result":{"undid":"added Main/Box (Node2D); selected Main/Box; set Main/Box position = [4,5]","by":"script"}})");
    // Undoing the batch removes Box and also puts back the selection from before the batch.
    EXPECT_STREQ(s->selection, "Main/Camera");
    EXPECT_EQ(node_find_path(s->scene, "Main/Box"), nullptr);
}

// The changes log records who ran each command and what it said, successes and refusals alike.
TEST_F(EditorTest, ChangesShowWhoDidWhat) {
    // The add names its own actor. The tree read runs, but changes will not list it.
    ok({R"({"op":"add","args":{"type":"Node","name":"A"},"actor":"claude"})", R"({"op":"tree"})"});
    // A refused command with no actor is still recorded. It shows the default actor script and its
    // message with "refused:" in front.
    run(R"({"op":"remove","args":{"path":"Main/Nope"}})");
    // Only the add and the refused remove are logged, numbered 1 and 2. The closing seq is the
    // latest number.
    EXPECT_EQ(
        run(R"({"op":"changes"})"),
        R"j({"ok":true,"result":{"entries":[{"seq":1,"actor":"claude","op":"add","args":{"type":"Node","name":"A"},"ok":true,"said":"added Main/A (Node)"},{"seq":2,"actor":"script","op":"remove","args":{"path":"Main/Nope"},"ok":false,"said":"refused: There's no node at Main/Nope."}],"seq":2}})j");
}
