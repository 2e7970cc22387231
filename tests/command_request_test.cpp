// The request path: request lines to response lines, input checks, what is
// logged and what is not, and the changes command.
#include "tests/command_fake.h"

#include <string>
#include <vector>

namespace {

// The shape fix written as it sits inside a bad_request error object, key and escaped value
// together. Cases splice it after a comma and close with "}}", or with "}," plus the echoed id
// when the request had one.
const char* const k_shape_fix =
    "\"fix\":\"A request is {\\\"op\\\": \\\"name\\\", \\\"args\\\": {...}}, with id and actor if wanted.\"";

// One request line and the whole response text expected for it, compared as strings so that key
// order, escaping and the presence of seq or id all count.
struct LineCase {
    std::string line;
    std::string response;
};

// One session, run in order: seq numbers count the logged requests before.
TEST_F(CommandTest, RequestLinesGiveExactResponses) {
    // Held as a std::string so that each raw literal + fix below is a string concatenation rather
    // than an attempt to add two character pointers.
    const std::string fix = k_shape_fix;
    // With 41 bytes the actor is refused and with 40 it is accepted, so the length limit falls
    // between the two.
    const std::string actor_41(41, 'x');
    const std::string actor_40(40, 'x');
    // Shape refusals (not JSON, not an object, stray part, bad op, bad actor) carry no seq. Every
    // other response carries last_seq, which read-only commands never advance. When an id can be
    // read it is echoed at the end, whether it is a number, null, an array or an object.
    const std::vector<LineCase> cases = {
        // Read-only: never logged, so seq stays 0.
        {R"({"op":"ops","args":{"op":"peek"}})",
         R"({"ok":true,"result":{"ops":[{"name":"peek","doc":"Counts nodes.","edits":false,"input":[],)"
         R"("read_only":true,"writes_files":false,"destructive":false,"idempotent":true,"batch":true}]},"seq":0})"},
        {R"([)",
         R"({"ok":false,"error":{"code":"bad_request","message":"This line isn't JSON. At line 1, column 2: a value is missing here.",)" +
             fix + "}}"},
        {R"(hello)",
         R"({"ok":false,"error":{"code":"bad_request","message":"This line isn't JSON. At line 1, column 1: a value starts with { [ \" a digit, -, true, false or null.",)" +
             fix + "}}"},
        {R"([1])", R"({"ok":false,"error":{"code":"bad_request","message":"A request is a JSON object.",)" + fix + "}}"},
        {R"({"op":"ops","extra":1,"id":7})",
         R"({"ok":false,"error":{"code":"bad_request","message":"A request has no part called extra.",)" + fix +
             R"(},"id":7})"},
        // The stray key is reported before the missing op.
        {R"({"extra":1})",
         R"({"ok":false,"error":{"code":"bad_request","message":"A request has no part called extra.",)" + fix + "}}"},
        {R"({"args":{}})",
         R"({"ok":false,"error":{"code":"bad_request","message":"A request needs op, the command's name, as a string.",)" +
             fix + "}}"},
        {R"({"op":3,"id":"x"})",
         R"({"ok":false,"error":{"code":"bad_request","message":"A request needs op, the command's name, as a string.",)" +
             fix + R"(},"id":"x"})"},
        {R"({"op":"ops","actor":""})",
         R"({"ok":false,"error":{"code":"bad_request","message":"actor is a short name for who's asking, such as \"claude\"."}})"},
        {R"({"op":"ops","actor":5,"id":null})",
         R"({"ok":false,"error":{"code":"bad_request","message":"actor is a short name for who's asking, such as \"claude\"."},"id":null})"},
        {R"({"op":"ops","actor":")" + actor_41 + R"("})",
         R"({"ok":false,"error":{"code":"bad_request","message":"actor is a short name for who's asking, such as \"claude\"."}})"},
        {R"({"op":"peek","actor":")" + actor_40 + R"(","token":"t"})", R"({"ok":true,"result":{"nodes":1},"seq":0})"},
        {R"({"op":"ops","args":{"op":3}})",
         R"({"ok":false,"error":{"code":"bad_input","message":"ops's op should be a string, and is 3."},"seq":0})"},
        {R"({"op":"ops","args":{"op":"nosuch"}})",
         R"({"ok":false,"error":{"code":"unknown_op","message":"There's no command called nosuch.","fix":"Run ops with no input to see them all."},"seq":0})"},
        // A read-only command's refusals are not logged either, args not an object included.
        {R"({"op":"ops","args":[]})",
         R"({"ok":false,"error":{"code":"bad_input","message":"args is an object of the command's inputs."},"seq":0})"},
        // From here on every request is logged.
        {R"({"op":"nosuch","id":[1,2]})",
         R"({"ok":false,"error":{"code":"unknown_op","message":"There's no command called nosuch.","fix":"Run ops to see every command and what it takes."},"seq":1,"id":[1,2]})"},
        {R"({"op":"touch","args":{"name":"A"},"id":"a1"})", R"({"ok":true,"result":{"path":"Main/A"},"seq":2,"id":"a1"})"},
        {R"({"op":"touch","args":{"name":"A"}})",
         R"({"ok":false,"error":{"code":"name_taken","message":"Main already has a child called A.","path":"Main","fix":"Pick another name."},"seq":3})"},
        {R"({"op":"touch"})",
         R"({"ok":false,"error":{"code":"bad_input","message":"touch needs name: The new node's name."},"seq":4})"},
        {R"({"op":"touch","args":{"name":"B","color":1}})",
         R"({"ok":false,"error":{"code":"bad_input","message":"touch takes no input called color. It takes name, parent.","fix":"Run ops to see what each command takes."},"seq":5})"},
        {R"({"op":"undo","args":{"x":1}})",
         R"({"ok":false,"error":{"code":"bad_input","message":"undo takes no input called x. It takes nothing.","fix":"Run ops to see what each command takes."},"seq":6})"},
        {R"({"op":"silent","args":{},"token":"abc","actor":"claude"})", R"({"ok":true,"result":{},"seq":7})"},
        {R"({"op":"mute"})",
         R"({"ok":false,"error":{"code":"failed","message":"It failed without saying why."},"seq":8})"},
        {R"({"op":"touch","args":null})",
         R"({"ok":false,"error":{"code":"bad_input","message":"args is an object of the command's inputs."},"seq":9})"},
        {R"(  {"id":{"deep":[true]},"op":"quit","args":{"discard":true}}  )",
         R"({"ok":true,"result":{},"seq":10,"id":{"deep":[true]}})"},
    };
    // run sends one line through the fixture's session and returns the response text; the streamed
    // note names the line that failed.
    for (const LineCase& c : cases) EXPECT_EQ(run(c.line), c.response) << "for the line " << c.line;
    // The last case quits with discard true, which sets the flag even though the touch of A is
    // still unsaved.
    EXPECT_TRUE(s->quit);
    EXPECT_EQ(s->actor, nullptr) << "the actor is only set while a command runs";
}

// The typed command's handler answers with its args unchanged, so an accepted case is checked by
// its echo and a refused one by the message that the kind check wrote.
TEST_F(CommandTest, InputKindsAreCheckedBeforeTheHandler) {
    struct KindCase {
        // JSON object text spliced in as the value of "args".
        const char* args;
        const char* message;  // as written in the response; absent: accepted
    };
    // Whole numbers are accepted up to plus or minus 8999999999999999. The 9000000000000000 case
    // matches only the start of its message, because how that number is printed isn't pinned.
    // Messages are as written in the JSON, so a quote inside one appears as backslash-quote.
    const KindCase cases[] = {
        {R"({"s":"x","n":-2.5,"i":8999999999999999,"b":false,"v":[1,2.5],"o":{},"l":[],"a":null})", nullptr},
        {R"({"i":-8999999999999999})", nullptr},
        {R"({"i":1.5})", "typed's i should be a whole number, and is 1.5."},
        {R"({"i":9000000000000000})", "typed's i should be a whole number, and is "},
        {R"({"i":"1"})", "typed's i should be a whole number, and is \\\"1\\\"."},
        {R"({"s":null})", "typed's s should be a string, and is null."},
        {R"({"n":"2"})", "typed's n should be a number, and is \\\"2\\\"."},
        {R"({"b":1})", "typed's b should be true or false, and is 1."},
        {R"({"v":[1]})", "typed's v should be a list of two numbers, and is [1]."},
        {R"({"v":[1,"a"]})", "typed's v should be a list of two numbers, and is [1,\\\"a\\\"]."},
        {R"({"v":[1,2,3]})", "typed's v should be a list of two numbers, and is [1,2,3]."},
        {R"({"o":[]})", "typed's o should be an object, and is []."},
        {R"({"l":{"a":1}})", "typed's l should be a list, and is {\\\"a\\\":1}."},
        // Members are checked in order: the first bad one decides.
        {R"({"b":true,"zz":1,"s":3})", "typed takes no input called zz. It takes s, n, i, b, v, o, l, a."},
        {R"({"s":3,"zz":1})", "typed's s should be a string, and is 3."},
    };
    for (const KindCase& c : cases) {
        std::string response = run(std::string(R"({"op":"typed","args":)") + c.args + "}");
        if (!c.message) {
            // The expected texts here show that answer leaves off the trailing seq and the final
            // brace. An accepted echo must therefore equal args byte for byte, member order
            // included.
            EXPECT_EQ(answer(response), std::string(R"({"ok":true,"result":)") + c.args) << c.args;
        } else {
            // A substring search on the message start, which lets a case give only a prefix.
            EXPECT_NE(response.find(std::string("\"message\":\"") + c.message), std::string::npos)
                << c.args << " gave " << response;
            // Kind failures are bad_input, as opposed to the bad_request used for the request's
            // shape.
            EXPECT_NE(response.find("\"code\":\"bad_input\""), std::string::npos) << response;
        }
    }
    // A kind outside the known ones accepts nothing and is shown as "?".
    EXPECT_EQ(answer(run(R"({"op":"weird","args":{"w":1}})")),
              R"({"ok":false,"error":{"code":"bad_input","message":"weird's w should be ?, and is 1."})");
    // ops shows weird as neither read-only nor batchable, with its input kind printed as "?".
    EXPECT_EQ(answer(run(R"({"op":"ops","args":{"op":"weird"}})")),
              R"({"ok":true,"result":{"ops":[{"name":"weird","doc":"Has an input of no known kind.","edits":false,)"
              R"("input":[{"name":"w","kind":"?","required":false,"doc":"W."}],)"
              R"("read_only":false,"writes_files":false,"destructive":false,"idempotent":false,"batch":false}]})");
    // Null is present for the required test, and only the first missing input is named.
    EXPECT_EQ(answer(run(R"({"op":"needy","args":{"first":null}})")),
              R"({"ok":false,"error":{"code":"bad_input","message":"needy needs second: The second thing."})");
    // With no args at all, the first required input in the record's order is the one named.
    EXPECT_EQ(answer(run(R"({"op":"needy"})")),
              R"({"ok":false,"error":{"code":"bad_input","message":"needy needs first: The first thing."})");
    // The echo keeps the request's own member order, and an empty list counts as present for a
    // required input.
    EXPECT_EQ(answer(run(R"({"op":"needy","args":{"second":2,"first":[]}})")),
              R"({"ok":true,"result":{"second":2,"first":[]})");
}

// What the log holds for each kind of request, and how changes shows it.
TEST_F(CommandTest, ChangeLogRecordsWhoDidWhat) {
    run(R"({"op":"ops"})");                                  // read-only: not logged
    run(R"({"op":"touch","args":{"name":"A"}})");            // 1, by the default actor
    // The second argument is the default actor; the request's own actor, claude, overrides it in
    // entry 2.
    run(R"({"op":"touch","args":{"name":"B"},"actor":"claude"})", "agent");  // 2
    // No actor in the request, so the default "agent" is logged; with no args the entry shows {}.
    run(R"({"op":"silent"})", "agent");                      // 3: said is the command's name
    // A refused command is still logged, with its args as sent and its message after "refused: ".
    run(R"({"op":"nope","args":{"x":[1]}})");                // 4: refused, logged
    run(R"({"op":"touch","args":5})");                       // 5: args not an object, logged
    run(R"({"bad":1})");                                     // request shape: not logged
    run(R"({"op":"changes"})");                              // read-only: not logged
    // A note is logged as op "note" with empty args, ok true, and its text as said.
    session_log_note(s, "user", "dragged the window");       // 6
    // A null actor is logged as "someone", and null args as {}.
    JsonValue* response = session_dispatch(s, nullptr, "touch", nullptr);  // 7: someone, no op args
    json_free(response);
    // A null op is logged as an empty op, and the refusal names it as (none).
    response = session_dispatch(s, "", nullptr, nullptr);    // 8: someone, no op at all
    json_free(response);
    // Eight logged entries numbered from 1; the shape refusal and the two changes calls took no
    // number.
    EXPECT_EQ(s->last_seq, 8u);

    // Entries come oldest first. The result's own seq is the newest, and the outer seq is also 8
    // because changes itself is not logged.
    EXPECT_EQ(run(R"({"op":"changes"})"),
              R"({"ok":true,"result":{"entries":[)"
              R"({"seq":1,"actor":"script","op":"touch","args":{"name":"A"},"ok":true,"said":"added Main/A"},)"
              R"({"seq":2,"actor":"claude","op":"touch","args":{"name":"B"},"ok":true,"said":"added Main/B"},)"
              R"({"seq":3,"actor":"agent","op":"silent","args":{},"ok":true,"said":"silent"},)"
              R"({"seq":4,"actor":"script","op":"nope","args":{"x":[1]},"ok":false,"said":"refused: There's no command called nope."},)"
              R"({"seq":5,"actor":"script","op":"touch","args":5,"ok":false,"said":"refused: args is an object of the command's inputs."},)"
              R"({"seq":6,"actor":"user","op":"note","args":{},"ok":true,"said":"dragged the window"},)"
              R"({"seq":7,"actor":"someone","op":"touch","args":{},"ok":false,"said":"refused: touch needs name: The new node's name."},)"
              R"({"seq":8,"actor":"someone","op":"","args":{},"ok":false,"said":"refused: There's no command called (none)."})"
              R"(],"seq":8},"seq":8})");

    // since is exclusive: since 6 returns entries 7 and 8.
    EXPECT_EQ(run(R"({"op":"changes","args":{"since":6}})"),
              R"({"ok":true,"result":{"entries":[)"
              R"({"seq":7,"actor":"someone","op":"touch","args":{},"ok":false,"said":"refused: touch needs name: The new node's name."},)"
              R"({"seq":8,"actor":"someone","op":"","args":{},"ok":false,"said":"refused: There's no command called (none)."})"
              R"(],"seq":8},"seq":8})");
    // A since equal to the newest seq gives an empty list, not an error.
    EXPECT_EQ(run(R"({"op":"changes","args":{"since":8}})"), R"({"ok":true,"result":{"entries":[],"seq":8},"seq":8})");
    // A negative since returns the same whole log as no since at all.
    EXPECT_EQ(answer(run(R"({"op":"changes","args":{"since":-3}})")).size(),
              answer(run(R"({"op":"changes"})")).size());
    // since is an int input, so 1.5 is refused as bad_input; seq stays 8 because the refusal of a
    // read-only command is not logged.
    EXPECT_EQ(run(R"({"op":"changes","args":{"since":1.5}})"),
              R"({"ok":false,"error":{"code":"bad_input","message":"changes's since should be a whole number, and is 1.5."},"seq":8})");
}

TEST_F(CommandTest, LongArgsAreCutInTheLogAndShownAsText) {
    // {"a":"xxx..."} of exactly 2500 bytes.
    std::string filler(2500 - 8, 'x');
    // The framing {"a":" and "} adds 8 bytes, so filler plus framing is exactly 2500.
    std::string args = "{\"a\":\"" + filler + "\"}";
    ASSERT_EQ(args.size(), 2500u);
    run(R"({"op":"typed","args":)" + args + "}");
    // typed is not read-only, so its request is the log's first entry.
    ASSERT_EQ(s->log_count, 1u);
    std::string kept = s->log[0].args;
    // 1990 kept bytes plus the three-byte "..." give 1993.
    EXPECT_EQ(kept.size(), 1993u);
    EXPECT_EQ(kept, args.substr(0, 1990) + "...");

    // The cut text is no longer valid JSON, so changes shows those args as a string instead of an
    // object.
    JsonValue* response = session_dispatch(s, "me", "changes", nullptr);
    const JsonValue* entry = json_get(json_get(response, "result"), "entries")->items[0];
    const JsonValue* shown = json_get(entry, "args");
    ASSERT_EQ(shown->kind, JSON_STRING);
    EXPECT_EQ(std::string(shown->text), kept);
    json_free(response);

    // 2000 bytes exactly stay whole.
    std::string whole = "{\"a\":\"" + std::string(2000 - 8, 'y') + "\"}";
    // Exactly 2000 bytes are kept whole, while 2500 were cut.
    run(R"({"op":"typed","args":)" + whole + "}");
    EXPECT_EQ(std::string(s->log[1].args), whole);

    // A cut never splits a character: the first 1990 bytes end inside a "é".
    std::string accents = "{\"a\":\"" + std::string(1983, 'z');  // 1989 bytes
    while (accents.size() < 2100) accents += "\xC3\xA9";
    // 6 framing bytes plus 1983 z's make 1989, so each é starts at an odd offset. Bytes 1989 and
    // 1990 form one é, and a cut at 1990 would keep only its first byte. The loop stops at 2101
    // bytes, well over the limit.
    accents += "\"}";
    run(R"({"op":"typed","args":)" + accents + "}");
    // The cut moves back to 1989 so the é is left out whole.
    EXPECT_EQ(std::string(s->log[2].args), accents.substr(0, 1989) + "...");
}

TEST_F(CommandTest, LogKeepsTheNewestThousand) {
    // 1005 logged requests against a limit of 1000 entries.
    for (int i = 0; i < 1005; i++) run(R"({"op":"silent"})");
    EXPECT_EQ(s->log_count, 1000u);
    EXPECT_EQ(s->last_seq, 1005u);
    JsonValue* response = session_dispatch(s, "me", "changes", nullptr);
    const JsonValue* result = json_get(response, "result");
    const JsonValue* entries = json_get(result, "entries");
    ASSERT_EQ(entries->count, 1000);
    // The oldest kept entry is 1005 - 1000 + 1 = 6.
    EXPECT_EQ(json_get(entries->items[0], "seq")->number, 6);
    EXPECT_EQ(json_get(entries->items[999], "seq")->number, 1005);
    EXPECT_EQ(json_get(result, "seq")->number, 1005);
    json_free(response);
    // The next entry keeps counting.
    EXPECT_EQ(run(R"({"op":"silent"})"), R"({"ok":true,"result":{},"seq":1006})");
    EXPECT_EQ(s->log[0].seq, 7u);
    // On past the pushes where the kept entries move back to the start of
    // their block: still the newest thousand, in order.
    for (int i = 0; i < 2500; i++) run(R"({"op":"silent"})");
    ASSERT_EQ(s->log_count, 1000u);
    // 3506 - 999 = 2507 is the oldest kept, and the entries at log[0] through log[999] rise by one
    // each.
    for (uint32_t i = 0; i < 1000; i++) ASSERT_EQ(s->log[i].seq, 2507u + i) << i;
}

TEST_F(CommandTest, ResponsesOfDispatchAndHandleRequestAgree) {
    // The shell calls session_dispatch directly; no "id" is added there.
    JsonValue* args = json_new_object();
    json_set_string(args, "name", "A");
    JsonValue* response = session_dispatch(s, "user", "touch", args);
    char* text = json_write(response);
    EXPECT_STREQ(text, R"({"ok":true,"result":{"path":"Main/A"},"seq":1})");
    mem_release(text);
    json_free(response);
    json_free(args);

    char* error = nullptr;
    const char* line = R"({"op":"touch","args":{"name":"B"},"id":3})";
    JsonValue* request = json_parse(line, strlen(line), &error);
    ASSERT_NE(request, nullptr);
    // The request names no actor, so the "agent" passed here is the one logged.
    response = session_handle_request(s, "agent", request);
    text = json_write(response);
    EXPECT_STREQ(text, R"({"ok":true,"result":{"path":"Main/B"},"seq":2,"id":3})");
    EXPECT_STREQ(s->log[1].actor, "agent");
    mem_release(text);
    json_free(response);
    json_free(request);

    // With a null fix the fix key is left out. A standalone refusal has no seq.
    response = response_refusal("c", "m", nullptr);
    text = json_write(response);
    EXPECT_STREQ(text, R"({"ok":false,"error":{"code":"c","message":"m"}})");
    mem_release(text);
    json_free(response);

    // A line that is cut short by its length, not by a NUL.
    const char* two = R"({"op":"peek"}{"op":"quit"})";
    // The first object is exactly 13 bytes, so only peek is read and quit never runs.
    char* out = session_run_line(s, "script", two, 13);
    // Main plus A and B make 3 nodes. peek is read-only, so seq stays at 2.
    EXPECT_STREQ(out, R"({"ok":true,"result":{"nodes":3},"seq":2})");
    mem_release(out);
}

// Every entry reads lines through session_answer_line; what differs is its
// own: the texts of the "isn't JSON" refusal, stream framing, and a gate.
JsonValue* refuse_without_key(const JsonValue* request, void* user) {
    // Lets the request through by returning null when it holds the member named by user; otherwise
    // it answers with a gated refusal. The [1] case below shows that a value which is not an
    // object is gated too.
    if (json_get(request, (const char*)user)) return nullptr;
    return response_refusal("gated", "No key.", nullptr);
}

TEST_F(CommandTest, EntriesDifferOnlyInTheirTextsFramingAndGate) {
    // Zero-initialized, so every field not set below stays empty.
    RequestEntry entry = {};
    entry.default_actor = "window";
    entry.unknown_place = "nowhere";
    entry.not_json_fix = "Fix it.";
    entry.stream = true;
    entry.gate = refuse_without_key;
    entry.gate_user = (void*)"key";
    auto answer_line = [&](const std::string& line) {
        StrBuf out = {};
        bool answered = session_answer_line(s, &entry, line.data(), line.size(), &out);
        std::string text = answered ? std::string(out.data, (size_t)out.length) : "<none>";
        strbuf_release(&out);
        return text;
    };
    struct Case {
        std::string line;
        std::string response;
    };
    // With stream framing on, an empty line and a lone carriage return get no answer. A line that
    // holds the key passes the gate, but the shape check then refuses the key as a stray part with
    // the standard shape fix, not the entry's not_json_fix.
    const Case cases[] = {
        {"", "<none>"},
        {"\r", "<none>"},
        // The carriage return is gone before the reader sees the line.
        {"[\r",
         R"({"ok":false,"error":{"code":"bad_request","message":"This line isn't JSON. At line 1, column 2: a value is missing here.","fix":"Fix it."}})"},
        // The gate sees any JSON value, before the request's own shape is checked.
        {"[1]", R"({"ok":false,"error":{"code":"gated","message":"No key."}})"},
        {R"({"op":"touch","args":{"name":"A"},"id":1})", R"({"ok":false,"error":{"code":"gated","message":"No key."}})"},
        {R"({"op":"touch","args":{"name":"A"},"key":1,"id":1})", R"({"ok":false,"error":{"code":"bad_request","message":"A request has no part called key.","fix":"A request is {\"op\": \"name\", \"args\": {...}}, with id and actor if wanted."},"id":1})"},
    };
    for (const Case& c : cases) EXPECT_EQ(answer_line(c.line), c.response) << c.line;
    // Through the gate, the default actor is the entry's.
    entry.gate_user = (void*)"op";
    // The trailing carriage return is dropped by the stream framing, so the line parses.
    EXPECT_EQ(answer_line(R"({"op":"touch","args":{"name":"A"}})" "\r"), R"({"ok":true,"result":{"path":"Main/A"},"seq":1})");
    EXPECT_STREQ(s->log[0].actor, "window");
    // Without stream framing a blank line is answered like any other.
    entry.stream = false;
    // A blank line gets a "not JSON" refusal once stream framing is off.
    EXPECT_EQ(answer_line("").rfind(R"({"ok":false,"error":{"code":"bad_request","message":"This line isn't JSON. At line 1)", 0), 0u);
    // Without framing the carriage return stays in the line, so the error moves to column 3.
    EXPECT_NE(answer_line("[\r").find("column 3"), std::string::npos);
}

}  // namespace
