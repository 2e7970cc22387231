// Undo, redo and batch: steps from edits, what a refusal leaves (nothing),
// the stack limits, replacing scenes, and all-or-nothing batches.
#include "command/command_internal.h"  // session_read_back, undo_record_free
#include "tests/command_fake.h"

#include <string>

namespace {

// Everything a refusal must leave as it was.
struct Trace {
    // The scene text, selection, file ("(none)" when there is none) and saved text, which are the
    // parts of the session a refusal or an undo could leave changed.
    std::string scene, selection, file, saved;
    // Stack depths, so a refusal that pushed a step, or cleared redo, shows up even when the scene
    // text matches.
    uint32_t undo, redo;
    // The label of the step undo would take next, or "(none)"; it catches a record swapped for
    // another of the same depth.
    std::string undo_next;
    // Compares all seven fields. Tests call it through EXPECT_TRUE and print their own message,
    // because a whole scene in a failure message says less than that message does.
    bool operator==(const Trace& o) const {
        return scene == o.scene && selection == o.selection && file == o.file && saved == o.saved &&
               undo == o.undo && redo == o.redo && undo_next == o.undo_next;
    }
};

// CommandTest plus one helper that snapshots the session as a Trace, taken before and after the
// command being tested.
class UndoTest : public CommandTest {
protected:
    Trace trace() {
        // May be null on an empty undo stack. The "(none)" below stands in for it so that two
        // empty histories compare equal.
        const char* next = session_undo_next(s);
        return {scene_text(), selection(), s->scene_file ? s->scene_file : "(none)", s->saved_text,
                s->undo.count, s->redo.count, next ? next : "(none)"};
    }
};

// The seq value counts every request, refused ones included: undo 1, redo 2, touch 3, then this
// undo 4.
TEST_F(UndoTest, UndoAndRedoMoveOneStepEachWay) {
    EXPECT_EQ(run(R"({"op":"undo"})"),
              R"({"ok":false,"error":{"code":"nothing_to_undo","message":"There's nothing to undo."},"seq":1})");
    EXPECT_EQ(run(R"({"op":"redo"})"),
              R"({"ok":false,"error":{"code":"nothing_to_redo","message":"There's nothing to redo."},"seq":2})");
    std::string bare = scene_text();
    run(R"({"op":"touch","args":{"name":"A"},"actor":"claude"})");
    std::string with_a = scene_text();
    EXPECT_EQ(s->undo.count, 1u);

    // The second argument to run is the actor of this request. The result's "by" gives the actor
    // of the record being undone, while the log entry names the actor who asked for the undo.
    EXPECT_EQ(run(R"({"op":"undo"})", "agent"),
              R"({"ok":true,"result":{"undid":"added Main/A","by":"claude"},"seq":4})");
    EXPECT_EQ(scene_text(), bare);
    EXPECT_EQ(s->undo.count, 0u);
    EXPECT_EQ(s->redo.count, 1u);
    EXPECT_STREQ(s->log[3].said, "undid claude's: added Main/A");
    EXPECT_STREQ(s->log[3].actor, "agent");

    EXPECT_EQ(run(R"({"op":"redo"})"), R"({"ok":true,"result":{"redid":"added Main/A","by":"claude"},"seq":5})");
    EXPECT_EQ(scene_text(), with_a);
    EXPECT_STREQ(s->log[4].said, "redid claude's: added Main/A");
    // answer drops the seq field, so this third round trip is checked without counting requests.
    EXPECT_EQ(answer(run(R"({"op":"undo"})")), R"({"ok":true,"result":{"undid":"added Main/A","by":"claude"})");
    EXPECT_EQ(scene_text(), bare);
}

// The redo entry left by the undo only survives commands that leave the scene unchanged. The first
// change that does make a step clears it.
TEST_F(UndoTest, OnlyChangingEditsMakeStepsAndClearRedo) {
    run(R"({"op":"touch","args":{"name":"A"}})");
    run(R"({"op":"touch","args":{"name":"B"}})");
    run(R"({"op":"undo"})");
    ASSERT_EQ(s->redo.count, 1u);
    // No change: no step, redo kept. Reading and selecting are not steps either.
    run(R"({"op":"silent"})");
    run(R"({"op":"peek"})");
    run(R"({"op":"select","args":{"path":"Main/A"}})");
    EXPECT_EQ(s->undo.count, 1u);
    EXPECT_EQ(s->redo.count, 1u);
    // A change: a step, redo gone.
    run(R"({"op":"touch","args":{"name":"C"}})");
    EXPECT_EQ(s->undo.count, 2u);
    EXPECT_EQ(s->redo.count, 0u);
    EXPECT_STREQ(session_undo_next(s), "added Main/C");
    // A step without a note is labelled with the command's name.
    OpSpec unlabeled = fake::touch;
    unlabeled.name = "plain";
    // Captures nothing, so it converts to the plain function pointer that OpSpec.run holds.
    unlabeled.run = [](Session* ss, const JsonValue*, Refusal*, void*) -> JsonValue* {
        node_insert_child(ss->scene, node_new(node_class_find("Node"), "P"), -1);
        return json_new_object();
    };
    // Clears the first input entry copied from touch, so "plain" runs with no args at all.
    unlabeled.input[0] = ArgSpec{};
    session_register(s, &unlabeled);
    run(R"({"op":"plain"})");
    EXPECT_STREQ(session_undo_next(s), "plain");
    // run was given no actor, and the record shows "script".
    EXPECT_STREQ(s->undo.records[s->undo.count - 1].actor, "script");
}

// Main/A/B is selected and then removed with its parent, so the selection falls to "(none)". The
// undo record must carry the old selection as well as the scene.
TEST_F(UndoTest, UndoBringsBackTheSelectionOrClearsAGoneOne) {
    run(R"({"op":"touch","args":{"name":"A"}})");
    run(R"({"op":"touch","args":{"name":"B","parent":"Main/A"}})");
    run(R"({"op":"select","args":{"path":"Main/A/B"}})");
    run(R"({"op":"rm","args":{"path":"Main/A"}})");
    EXPECT_EQ(selection(), "(none)");
    run(R"({"op":"undo"})");
    EXPECT_TRUE(has("Main/A/B"));
    EXPECT_EQ(selection(), "Main/A/B");
    // Redo takes it away again, selection with it: the present record said so.
    run(R"({"op":"redo"})");
    EXPECT_FALSE(has("Main/A"));
    EXPECT_EQ(selection(), "(none)");

    // A record whose selected path isn't in its scene comes back with nothing selected.
    UndoRecord record = {};
    // At this point the scene has no Main/A, because the redo above removed it. The recorded
    // selection below therefore names a path missing from the snapshot.
    record.snapshot = scene_write_snapshot(s->scene);
    record.selection = text_dup("Main/A/B");
    // Something is selected beforehand, so the test shows that read-back clears the selection
    // rather than leaving it as it was.
    session_set_selection(s, "Main");
    session_read_back(s, &record);
    EXPECT_EQ(selection(), "(none)");
    undo_record_free(&record);
}

// A change made outside any command, by each way a tree changes, is never
// mistaken for the snapshot kept after the last edit: the next edit's step
// undoes to the scene with that change in it.
TEST_F(UndoTest, ChangesOutsideCommandsAreNotLostByTheNextStep) {
    // Each case runs touch, then the outside change, then touch again. Undo must land on the text
    // taken after the change, and not on the snapshot kept after the first touch. Redo must then
    // come back to the second touch.
    run(R"({"op":"touch","args":{"name":"A"}})");
    struct Case {
        const char* what;
        void (*change)(Session* s);
    };
    const Case cases[] = {
        {"a child added", [](Session* ss) { node_insert_child(ss->scene->children[0], node_new(node_class_find("Node"), "Out"), -1); }},
        {"a node taken out", [](Session* ss) {
             SceneNode* last = ss->scene->children[ss->scene->child_count - 1];
             node_detach(last);
             node_free(last);
         }},
        {"a group added", [](Session* ss) { node_add_group(ss->scene->children[0], "out"); }},
        {"a group removed", [](Session* ss) { node_remove_group(ss->scene->children[0], "out"); }},
        {"a value written, then touched", [](Session* ss) {
             // children[0] is A in every case, since each touch appends at the end.
             SceneNode* a = ss->scene->children[0];
             node_value_mut(a, node_class_prop_index(a->type, "position"))->xyzw[0] += 1;
             node_touch(a);
         }},
        {"a name written, then touched", [](Session* ss) {
             SceneNode* a = ss->scene->children[0];
             // The node owns its name, so the old one is released before the new one is put in its
             // place.
             mem_release(a->name);
             // The child count grows with each case, so the new name differs from the one before.
             a->name = text_printf("A%d", ss->scene->child_count);
             node_touch(a);
         }},
        {"marked inherited", [](Session* ss) { node_mark_inherited(ss->scene->children[0]->children[0]); }},
        {"the tree swapped for a copy", [](Session* ss) {
             // The scene pointer itself changes here. The old tree is freed only after the copy is
             // made from it.
             SceneNode* copy = node_copy(ss->scene);
             node_insert_child(copy, node_new(node_class_find("Node"), "Copied"), -1);
             node_free(ss->scene);
             ss->scene = copy;
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The counter gives each touch its own name, so no touch is refused as name_taken.
        run(R"({"op":"touch","args":{"name":"K)" + std::to_string(n++) + R"("}})");
        c.change(s);
        std::string changed = scene_text();
        run(R"({"op":"touch","args":{"name":"K)" + std::to_string(n++) + R"("}})");
        std::string after = scene_text();
        // Without a real change here, the undo and redo checks below would pass even if no step
        // had been made.
        ASSERT_NE(after, changed);
        run(R"({"op":"undo"})");
        EXPECT_EQ(scene_text(), changed);
        run(R"({"op":"redo"})");
        EXPECT_EQ(scene_text(), after);
    }
}

// The setup leaves one undo step, one redo step, a selection, a file and saved text. A refusal
// that cleared redo or pushed a step would therefore be caught as well as a changed scene.
TEST_F(UndoTest, ARefusalLeavesNoTrace) {
    run(R"({"op":"touch","args":{"name":"A"}})");
    run(R"({"op":"touch","args":{"name":"B"}})");
    run(R"({"op":"undo"})");
    run(R"({"op":"select","args":{"path":"Main/A"}})");
    run(R"({"op":"store","args":{"file":"a.qor"}})");
    const Trace before = trace();

    const char* lines[] = {
        R"({"op":"botch"})",                                // scene and selection touched, then refused
        R"({"op":"botch","args":{"touch_scene":false}})",   // only the selection touched
        R"({"op":"mute"})",
        R"({"op":"touch","args":{"name":"A"}})",
        R"({"op":"fresh","args":{"name":"Bad","file":"b.qor"}})",  // replaced everything, then refused
        R"({"op":"batch","args":{"ops":[{"op":"touch","args":{"name":"X"}},{"op":"select","args":{"path":"Main/X"}},{"op":"botch"}]}})",
        R"({"op":"batch","args":{"ops":[{"op":"select","args":{"path":""}},{"op":"mute"}]}})",
        R"({"op":"wrap","args":{"fail":true}})",  // an edit inside replaced everything, then the outer refused
    };
    // The check runs after every line, so a line that leaks only undoes its damage if the next
    // line happens to be refused in the same way.
    for (const char* line : lines) {
        std::string response = run(line);
        EXPECT_EQ(response.rfind("{\"ok\":false", 0), 0u) << line;
        EXPECT_TRUE(trace() == before) << "after " << line << ": " << scene_text() << " / " << selection();
    }
    // The error keeps the path and fix the command gave. The log line is "refused: " followed by
    // the message.
    EXPECT_EQ(answer(run(R"({"op":"botch"})")),
              R"({"ok":false,"error":{"code":"boom","message":"It went wrong halfway.","path":"Main/Junk","fix":"Don't."})");
    EXPECT_STREQ(s->log[s->log_count - 1].said, "refused: It went wrong halfway.");
}

// The touch after the store leaves unsaved changes. The undo of fresh must bring back that unsaved
// state together with the file name and saved text.
TEST_F(UndoTest, ReplacingTheSceneIsUndoneWithItsFileAndSavedText) {
    run(R"({"op":"touch","args":{"name":"A"}})");
    run(R"({"op":"store","args":{"file":"old.qor"}})");
    run(R"({"op":"touch","args":{"name":"B"}})");
    run(R"({"op":"select","args":{"path":"Main/A"}})");
    const Trace old_state = trace();
    ASSERT_TRUE(session_unsaved(s));

    // Replacing the scene also sets the file and the saved text, so the session counts as saved
    // right away.
    run(R"({"op":"fresh","args":{"name":"Level","file":"new.qor"}})");
    const Trace new_state = trace();
    EXPECT_EQ(new_state.file, "new.qor");
    EXPECT_FALSE(session_unsaved(s));

    run(R"({"op":"undo"})");
    Trace back = trace();
    EXPECT_EQ(back.scene, old_state.scene);
    EXPECT_EQ(back.file, "old.qor");
    EXPECT_EQ(back.saved, old_state.saved);
    EXPECT_EQ(back.selection, "Main/A");
    EXPECT_TRUE(session_unsaved(s)) << "the old scene had unsaved changes and has them again";

    run(R"({"op":"redo"})");
    Trace again = trace();
    EXPECT_EQ(again.scene, new_state.scene);
    EXPECT_EQ(again.file, "new.qor");
    EXPECT_EQ(again.saved, new_state.saved);
    // The redone scene comes back with nothing selected, as fresh left it.
    EXPECT_EQ(again.selection, "(none)");

    // Replacing with an identical scene is still a step.
    uint32_t steps = s->undo.count;
    // Unlike an ordinary edit, this makes a step even though the scene text is the same.
    run(R"({"op":"fresh","args":{"name":"Level","file":"new.qor"}})");
    EXPECT_EQ(s->undo.count, steps + 1);
    // An edit that replaced the scene through one inside it: one step,
    // whose undo restores the file and saved text.
    const Trace before_wrap = trace();
    // wrap's inner edit sets the file to inner.qor. The outer command still makes one step, so the
    // undo count afterwards matches before_wrap.
    run(R"({"op":"wrap"})");
    EXPECT_EQ(trace().file, "inner.qor");
    run(R"({"op":"undo"})");
    Trace unwrapped = trace();
    EXPECT_EQ(unwrapped.scene, before_wrap.scene);
    EXPECT_EQ(unwrapped.file, before_wrap.file);
    EXPECT_EQ(unwrapped.saved, before_wrap.saved);
    EXPECT_EQ(unwrapped.undo, before_wrap.undo);
    run(R"({"op":"redo"})");
    EXPECT_EQ(trace().file, "inner.qor");
    // Undo and redo from inside an edit are refused: the edit holds the
    // present as its step's start.
    const Trace before_nested = trace();
    uint32_t undo_steps = s->undo.count, redo_steps = s->redo.count;
    // wrap itself succeeds while the inner undo or redo is refused. The inner refusal is the log
    // entry just before wrap's own.
    for (const char* op : {"undo", "redo"}) {
        std::string line = std::string(R"({"op":"wrap","args":{"inner":")") + op + "\"}}";
        EXPECT_EQ(run(line).rfind("{\"ok\":true", 0), 0u) << line;
        EXPECT_EQ(std::string(s->log[s->log_count - 2].said),
                  std::string("refused: ") + op + " can't run from inside an edit.");
    }
    // Because the inner command was refused and nothing else changed, wrap makes no step and the
    // stacks keep their depth.
    EXPECT_TRUE(trace() == before_nested);
    EXPECT_EQ(s->undo.count, undo_steps);
    EXPECT_EQ(s->redo.count, redo_steps);
    // A plain edit's step leaves file and saved text alone when undone.
    run(R"({"op":"store","args":{"file":"kept.qor"}})");
    run(R"({"op":"touch","args":{"name":"C"}})");
    run(R"({"op":"undo"})");
    EXPECT_STREQ(s->scene_file, "kept.qor");
    EXPECT_FALSE(session_unsaved(s));
}

// Only the newest records are kept, so 600 touches leave labels N344 to N599, since 600 - 256 =
// 344.
TEST_F(UndoTest, StacksHoldTheNewest256) {
    // 600: past the push where the kept records move back to the start of
    // their block, after the oldest were dropped by stepping past them.
    for (int i = 0; i < 600; i++) {
        run(R"({"op":"touch","args":{"name":"N)" + std::to_string(i) + R"("}})");
    }
    EXPECT_EQ(s->undo.count, 256u);
    for (uint32_t i = 0; i < 256; i++) {
        ASSERT_EQ(std::string(s->undo.records[i].label), "added Main/N" + std::to_string(344 + i)) << i;
    }
    for (int i = 0; i < 256; i++) {
        ASSERT_EQ(answer(run(R"({"op":"undo"})")).rfind("{\"ok\":true", 0), 0u) << i;
    }
    EXPECT_EQ(answer(run(R"({"op":"undo"})")),
              R"({"ok":false,"error":{"code":"nothing_to_undo","message":"There's nothing to undo."})");
    // Undoing all 256 steps lands on the scene before N344 was added: N0 to N343 plus the root,
    // 345 nodes.
    EXPECT_EQ(node_count(s->scene), 345);  // the root and N0..N343, from before the oldest kept step
    EXPECT_EQ(s->redo.count, 256u);
    run(R"({"op":"redo"})");
    EXPECT_TRUE(has("Main/N344"));
}

// The snapshot is cut short, so it fails to parse. Read-back writes one line to stderr and leaves
// the scene, selection and stacks as they were.
TEST_F(UndoTest, ASnapshotThatDoesNotReadBackChangesNothing) {
    run(R"({"op":"touch","args":{"name":"A"}})");
    run(R"({"op":"select","args":{"path":"Main/A"}})");
    const Trace before = trace();
    UndoRecord record = {};
    record.snapshot = text_dup("{\"format\": \"qor.scene/1\"");
    record.selection = nullptr;
    testing::internal::CaptureStderr();
    session_read_back(s, &record);
    std::string said = testing::internal::GetCapturedStderr();
    // The parser's own reason, with its line number, follows the fixed prefix. Only the prefix and
    // the closing newline are checked.
    EXPECT_EQ(said.rfind("qor: couldn't read back a scene it wrote: The scene isn't JSON. At line 1", 0), 0u)
        << said;
    EXPECT_EQ(said.back(), '\n');
    EXPECT_TRUE(trace() == before);
    undo_record_free(&record);

    // The stacks still move, as if the step had been restored.
    mem_release(s->undo.records[0].snapshot);
    s->undo.records[0].snapshot = text_dup("not a scene");
    testing::internal::CaptureStderr();
    // The undo is still reported ok and moves the record from undo to redo, while the scene keeps
    // Main/A. The stderr line is the only sign that the read-back failed.
    EXPECT_EQ(answer(run(R"({"op":"undo"})")), R"({"ok":true,"result":{"undid":"added Main/A","by":"script"})");
    EXPECT_FALSE(testing::internal::GetCapturedStderr().empty());
    EXPECT_TRUE(has("Main/A"));
    EXPECT_EQ(s->undo.count, 0u);
    EXPECT_EQ(s->redo.count, 1u);
}

// The touch and undo leave one redo entry, so the test can show that a changing batch clears it.
TEST_F(UndoTest, ABatchIsOneStep) {
    run(R"({"op":"touch","args":{"name":"Z"}})");
    run(R"({"op":"undo"})");
    ASSERT_EQ(s->redo.count, 1u);
    std::string bare = scene_text();
    // Each step's result appears in order. peek and silent give no note, the nested ops listing
    // marks undo as not batchable, and the whole request gets one seq, 3.
    EXPECT_EQ(run(R"({"op":"batch","args":{"ops":[)"
                  R"({"op":"touch","args":{"name":"A"}},)"
                  R"({"op":"select","args":{"path":"Main/A"}},)"
                  R"({"op":"peek"},)"
                  R"({"op":"ops","args":{"op":"undo"}},)"
                  R"({"op":"silent"},)"
                  R"({"op":"touch","args":{"name":"B","parent":"Main/A"}}]}})",
                  "claude"),
              std::string(R"({"ok":true,"result":{"results":[{"path":"Main/A"},{},{"nodes":2},)") +
                  R"({"ops":[{"name":"undo","doc":")" + op_spec_undo.doc + R"(","edits":false,"input":[],)" +
                  R"("title":"Undo","read_only":false,"writes_files":false,"destructive":false,"idempotent":false,)" +
                  R"("batch":false}]},)" +
                  R"({},{"path":"Main/A/B"}]},"seq":3})");
    EXPECT_EQ(s->undo.count, 1u);
    EXPECT_EQ(s->redo.count, 0u);
    // The label joins the notes of the steps that gave one with "; ". The select note is kept,
    // although select on its own is never a step.
    EXPECT_STREQ(session_undo_next(s), "added Main/A; selected Main/A; added Main/A/B");
    EXPECT_EQ(selection(), "Main/A");
    // One log entry, for the batch, by the batch's actor.
    ASSERT_EQ(s->log_count, 3u);
    EXPECT_STREQ(s->log[2].op, "batch");
    EXPECT_STREQ(s->log[2].actor, "claude");
    EXPECT_STREQ(s->log[2].said, "added Main/A; selected Main/A; added Main/A/B");

    EXPECT_EQ(answer(run(R"({"op":"undo"})")),
              R"({"ok":true,"result":{"undid":"added Main/A; selected Main/A; added Main/A/B","by":"claude"})");
    EXPECT_EQ(scene_text(), bare);
    // Undo also restores the selection from before the batch, and nothing was selected then.
    EXPECT_EQ(selection(), "(none)");
}

// The batch runs but makes no step whether it has no steps, only reads, or changes nothing. All
// three are logged with the same words.
TEST_F(UndoTest, AnEmptyOrUnchangingBatchMakesNoStep) {
    EXPECT_EQ(run(R"({"op":"batch","args":{"ops":[]}})"), R"({"ok":true,"result":{"results":[]},"seq":1})");
    EXPECT_STREQ(s->log[0].said, "an empty batch");
    run(R"({"op":"batch","args":{"ops":[{"op":"peek"},{"op":"changes"}]}})");
    EXPECT_STREQ(s->log[1].said, "an empty batch");
    run(R"({"op":"batch","args":{"ops":[{"op":"silent"}]}})");
    EXPECT_STREQ(s->log[2].said, "an empty batch");
    EXPECT_EQ(s->undo.count, 0u);
}

// A refusal from a command gets "Step N of the batch (op): " in front and "Nothing in the batch
// was kept." after. A step that is not the op/args form, or has a key such as id, gets only the
// step number.
TEST_F(UndoTest, ARefusedStepSaysWhichAndKeepsNothing) {
    struct BatchCase {
        const char* ops;
        const char* error;
    };
    const BatchCase cases[] = {
        {R"([{"op":"touch","args":{"name":"A"}},{"op":"touch","args":{"name":"Q","parent":"Main/Nope"}}])",
         R"({"code":"not_found","message":"Step 2 of the batch (touch): There's no node at Main/Nope. Nothing in the batch was kept.","path":"Main/Nope"})"},
        {R"([{"op":"touch","args":{"name":"A"}},{"op":"touch","args":{"name":"A"}}])",
         R"({"code":"name_taken","message":"Step 2 of the batch (touch): Main already has a child called A. Nothing in the batch was kept.","path":"Main","fix":"Pick another name."})"},
        {R"([{"op":"touch","args":{"name":"A"}},{"op":"touch","args":{"name":"B","x":1}}])",
         R"({"code":"bad_input","message":"Step 2 of the batch (touch): touch takes no input called x. It takes name, parent. Nothing in the batch was kept.","fix":"Run ops to see what each command takes."})"},
        {R"([{"op":"touch"}])",
         R"({"code":"bad_input","message":"Step 1 of the batch (touch): touch needs name: The new node's name. Nothing in the batch was kept."})"},
        {R"([{"op":"touch","args":{"name":"A"}},{"op":"mute"}])",
         R"({"code":"failed","message":"Step 2 of the batch (mute): It failed without saying why. Nothing in the batch was kept."})"},
        {R"([{"op":"touch","args":{"name":"A"}},{"op":"touch","args":{"name":"B"},"id":1}])",
         R"({"code":"bad_input","message":"Step 2 of the batch should be {\"op\": \"name\", \"args\": {...}}."})"},
        {R"([3])", R"({"code":"bad_input","message":"Step 1 of the batch should be {\"op\": \"name\", \"args\": {...}}."})"},
        {R"([{"args":{}}])", R"({"code":"bad_input","message":"Step 1 of the batch should be {\"op\": \"name\", \"args\": {...}}."})"},
        {R"([{"op":"touch","args":[]}])", R"({"code":"bad_input","message":"Step 1 of the batch should be {\"op\": \"name\", \"args\": {...}}."})"},
        {R"([{"op":5}])", R"({"code":"bad_input","message":"Step 1 of the batch should be {\"op\": \"name\", \"args\": {...}}."})"},
        {R"([{"op":"touch","args":{"name":"A"}},{"op":"nope"}])",
         R"({"code":"unknown_op","message":"Step 2 of the batch: there's no command called nope.","fix":"Run ops to see every command and what it takes."})"},
    };
    // Setup leaves a redo entry and a selection, and the trace check shows that a refused batch
    // clears neither.
    run(R"({"op":"touch","args":{"name":"Z"}})");
    run(R"({"op":"undo"})");
    run(R"({"op":"select","args":{"path":"Main"}})");
    const Trace before = trace();
    for (const BatchCase& c : cases) {
        std::string line = std::string(R"({"op":"batch","args":{"ops":)") + c.ops + "}}";
        EXPECT_EQ(answer(run(line)), std::string(R"({"ok":false,"error":)") + c.error) << c.ops;
        EXPECT_TRUE(trace() == before) << c.ops;
        // The in-batch flag is reset after every refusal, including ones raised while the flag was
        // set.
        EXPECT_FALSE(s->in_batch);
    }
    EXPECT_EQ(answer(run(R"({"op":"batch","args":{"ops":5}})")),
              R"({"ok":false,"error":{"code":"bad_input","message":"batch's ops should be a list, and is 5."})");
    EXPECT_EQ(answer(run(R"({"op":"batch"})")),
              R"({"ok":false,"error":{"code":"bad_input","message":"batch needs ops: The commands in order, each as {\"op\": \"name\", \"args\": {...}}."})");
}

// Each name is placed after a valid touch, so the refusal names step 2 and the test shows that the
// touch before it was dropped.
TEST_F(UndoTest, SomeCommandsCantBeBatched) {
    const char* names[] = {"undo", "redo", "quit", "fresh", "batch", "store"};
    for (const char* name : names) {
        std::string line = std::string(R"({"op":"batch","args":{"ops":[{"op":"touch","args":{"name":"A"}},{"op":")") +
                           name + R"("}]}})";
        EXPECT_EQ(answer(run(line)),
                  std::string(R"({"ok":false,"error":{"code":"cant_batch","message":"Step 2 of the batch: )") + name +
                      R"( can't be part of a batch. A batch holds commands that edit or read the scene.","fix":"Run it on its own."})")
            << name;
        EXPECT_FALSE(has("Main/A"));
    }
    // A batch dispatched while a batch runs is refused by the flag.
    JsonValue* response = session_dispatch(s, "me", "batch", nullptr);
    json_free(response);
    // The outer batch is ok because nest's step result is the inner refusal, which carries its own
    // seq, 8, before the outer seq, 9.
    EXPECT_EQ(run(R"({"op":"batch","args":{"ops":[{"op":"nest"}]}})"),
              R"({"ok":true,"result":{"results":[{"ok":false,"error":{"code":"cant_batch","message":"A batch can't hold another batch."},"seq":8}]},"seq":9})");
    EXPECT_FALSE(s->in_batch);
    EXPECT_STREQ(s->log[6].actor, "me");
    EXPECT_STREQ(s->log[7].actor, "inner");
    EXPECT_STREQ(s->log[8].actor, "script");  // the nested request's actor didn't stay
}

// ops tells which commands a batch takes, in batch's doc and in each
// command's "batch" flag, and both say what the batch itself does.
TEST_F(UndoTest, BatchSaysWhichCommandsItTakes) {
    // For every listed command, running it as a one-step batch must be refused as cant_batch
    // exactly when its "batch" flag is false. Refusals for any other reason still count as
    // accepted.
    std::string all = run(R"({"op":"ops"})");
    JsonValue* listed = json_parse(all.data(), all.size(), nullptr);
    const JsonValue* ops = json_get(json_get(listed, "result"), "ops");
    ASSERT_NE(ops, nullptr);
    for (int32_t i = 0; i < ops->count; i++) {
        const char* name = json_get_string(ops->items[i], "name");
        // The shared doc gets a sentence added, listing the batchable commands joined by commas
        // with "and" before the last.
        if (text_same(name, "batch")) {
            EXPECT_EQ(std::string(json_get_string(ops->items[i], "doc")),
                      std::string(op_spec_batch.doc) +
                          " Here a batch takes ops, changes, touch, rm, select, botch, silent, mute, peek, nest, "
                          "needy, poke and wrap; every other command runs on its own.");
        }
        std::string answer = run(std::string(R"({"op":"batch","args":{"ops":[{"op":")") + name + "\"}]}}");
        bool refused_as_step = answer.rfind(R"({"ok":false,"error":{"code":"cant_batch")", 0) == 0;
        EXPECT_EQ(json_get_bool(ops->items[i], "batch"), !refused_as_step) << name << ": " << answer;
    }
    json_free(listed);

    // Where every command a batch takes only reads, it says so rather than
    // promising an undo step.
    Session* reading = session_create("app", node_new(node_class_find("Node"), "Main"));
    for (const OpSpec* opspec : {&op_spec_ops, &op_spec_batch, &fake::peek, &op_spec_quit})
        session_register(reading, opspec);
    JsonValue* response = session_dispatch(reading, "me", "ops", nullptr);
    const JsonValue* batch = json_get(json_get(response, "result"), "ops")->items[1];
    // When there are two names they are joined with "and" alone. The words promising an undo step
    // give way to "which change nothing".
    EXPECT_STREQ(json_get_string(batch, "doc"),
                 "Runs several commands in order and gives their results together. If any is refused, the batch is "
                 "refused, and the refusal says which step it was. Here a batch takes ops and peek, which change "
                 "nothing; every other command runs on its own.");
    json_free(response);
    session_free(reading);
}

// Thirty notes joined come to far more than 390 characters. The label keeps its first 390 and ends
// with "...", 393 in all.
TEST_F(UndoTest, ALongBatchSummaryIsCut) {
    std::string ops;
    for (int i = 0; i < 30; i++) {
        if (i) ops += ",";
        ops += R"({"op":"touch","args":{"name":"Node)" + std::to_string(i) + R"("}})";
    }
    run(R"({"op":"batch","args":{"ops":[)" + ops + "]}}");
    std::string label = session_undo_next(s);
    EXPECT_EQ(label.size(), 393u);
    // The first note and its "; " make 18 characters, and the second note's start adds 15 more.
    EXPECT_EQ(label.substr(0, 33), "added Main/Node0; added Main/Node");
    EXPECT_EQ(label.substr(390), "...");
}

}  // namespace
