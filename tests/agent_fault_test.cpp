// The agent link and the files it writes under damage done for real: two
// sessions started at the same instant, clients that hang or misbehave, a
// session killed in the middle of its saves (a disk that is full is in
// agent_fault_posix_test.cpp). Every test is bounded in rounds and time, and
// prints its figures.
#include "tests/agent_fault_fixture.h"

#include "core/files.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <set>
#include <thread>

using namespace agent_test;

namespace {

int count_ending(const std::vector<std::string>& names, const std::string& ending) {
    int n = 0;
    for (const std::string& name : names)
        n += name.size() >= ending.size() && name.compare(name.size() - ending.size(), ending.size(), ending) == 0;
    return n;
}

// ---------------------------------------------------------------------------
// Two sessions started at the same instant in one folder: exactly one
// serves, the other gets the "already running" refusal naming its port and
// exit code 2. Both are held at a gate and let go at once.

TEST_F(FaultTest, TwoSimultaneousStartsLeaveExactlyOneSession) {
    const int rounds = 15;
    int refused_with_port = 0;
    for (int round = 0; round < rounds; round++) {
        SCOPED_TRACE(round);
        TestGate gate;
        ASSERT_TRUE(test_gate_make(&gate));
        TestPid pids[2];
        std::string errs[2];
        for (int i = 0; i < 2; i++) {
            errs[i] = logs.file("serve" + std::to_string(round) + "_" + std::to_string(i));
            TestLaunch l;
            l.cwd = dir.path;
            l.args = tool_argv({"serve"});
            l.err_path = errs[i];
            l.gate = &gate;
            pids[i] = test_process_start(l);
            ASSERT_GT(pids[i], 0);
        }
        test_gate_open(&gate);

        // One of them ends (refused); the other keeps serving.
        int ended = -1, code = -1;
        double until = clock_seconds() + 20.0;
        while (ended < 0 && clock_seconds() < until) {
            for (int i = 0; i < 2 && ended < 0; i++) {
                code = wait_exit(pids[i], 0);
                if (code != -1) ended = i;
            }
            sleep_ms(10);
        }
        ASSERT_GE(ended, 0) << "neither was refused: both serve the folder";
        int winner = 1 - ended;
        EXPECT_EQ(code, 2) << read_text(errs[ended]);
        SessionInfo info;
        int winner_exit = -1;
        ASSERT_EQ(wait_session(dir.path, pids[winner], 10.0, &info, &winner_exit), 1)
            << "the other ended too (" << winner_exit << "): " << read_text(errs[winner]);
        EXPECT_EQ(wait_exit(pids[winner], 0.2), -1) << "the winner must still be serving";
        std::string said = read_text(errs[ended]);
        const std::string with_port = "qor: A session is already running in this folder, on port " +
                                      std::to_string(info.port) +
                                      ". Send it commands with `qor call`, or end it with `qor call quit`.\n";
        EXPECT_TRUE(said == with_port || said.rfind("qor: A session is already starting in this folder.", 0) == 0)
            << said;
        refused_with_port += said == with_port;
        // The winner answers, then ends cleanly and frees the folder.
        Raw raw(info.port);
        ASSERT_TRUE(raw.send_text(request("status", info.token) + request("quit", info.token)));
        EXPECT_TRUE(Json(raw.line()).ok());
        EXPECT_TRUE(Json(raw.line()).ok());
        EXPECT_EQ(wait_then_end(pids[winner], 10.0), 0);
    }
    printf("[ figures  ] %d rounds of two simultaneous starts: one served each time; %d refusals named the port\n",
           rounds, refused_with_port);
}

// ---------------------------------------------------------------------------
// `qor call` never waits for what can't come: a line the session skips as
// blank gets no wait, and every wait for an answer ends after --timeout.

TEST_F(FaultTest, CallSkipsBlankLinesAndBoundsEveryWait) {
    Server server;
    ASSERT_TRUE(server.start(dir.path, {"serve"}));
    // "\r\r\n" reaches the session as "\r\n", which it skips without an
    // answer. With a timeout, a client that waited would fail instead of hang.
    double start = clock_seconds();
    ToolResult skipped = run_tool(dir.path, {"call", "--timeout", "10", "-"}, "\r\r\n{\"op\":\"status\"}\n\r\n\r\r\n");
    EXPECT_EQ(skipped.code, 0) << skipped.err;
    EXPECT_EQ(std::count(skipped.out.begin(), skipped.out.end(), '\n'), 1) << skipped.out;
    EXPECT_TRUE(Json(skipped.out).ok()) << skipped.out;
    EXPECT_LT(clock_seconds() - start, 8.0);
    EXPECT_EQ(run_tool(dir.path, {"call", "quit"}).code, 0);
    EXPECT_EQ(server.wait(10.0), 0);

    // A "session" that takes requests and never answers: this test's own
    // listener, announced in the folder's session file.
    uint32_t port = 0;
    NetSocket silent = net_listen(0, &port);
    ASSERT_NE(silent, NET_NONE);
    test_dir_make(dir.file(".qor"), 0700);
    write_text(session_file_in(dir), "{\"port\": " + std::to_string(port) + ", \"token\": \"t\"}");
    const std::string gave_up =
        "qor: The session didn't answer within 0.5 seconds; it may be stuck. Give --timeout SECONDS to wait longer.\n";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"call", "--timeout", "0.5", "status"}, {"call", "--timeout", "0.5", "-"}}) {
        start = clock_seconds();
        ToolResult r = run_tool(dir.path, args, "{\"op\":\"status\"}\n");
        double took = clock_seconds() - start;
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.err, gave_up);
        EXPECT_EQ(r.out, "");
        EXPECT_GE(took, 0.5);
        EXPECT_LT(took, 10.0);
    }
    net_close(silent);

    for (const char* bad : {"0", "-1", "x", "1e9", ""}) {
        ToolResult r = run_tool(dir.path, {"call", "--timeout", bad, "status"});
        EXPECT_EQ(r.code, 2) << bad;
        EXPECT_EQ(r.err, "qor: --timeout takes the seconds to wait for each answer, above 0 and at most 86400, such "
                         "as --timeout 5.\n")
            << bad;
    }
    EXPECT_EQ(run_tool(dir.path, {"call", "--timeout"}).code, 2);
    EXPECT_NE(run_tool(dir.path, {"--help"}).out.find("qor call --timeout SECONDS"), std::string::npos);
}

// ---------------------------------------------------------------------------
// A quit with more requests behind it in one write: every complete line
// that arrived before the session ended is answered, in order, past the
// 64 lines of a round; then the connection closes and the program ends.

TEST_F(FaultTest, QuitAnswersEveryLineThatArrivedWithIt) {
    Server server;
    ASSERT_TRUE(server.start(dir.path, {"serve"}));
    const std::string t = server.info.token;
    Raw raw(server.info.port);
    const int behind = 200;
    std::string burst = request("quit", t, ",\"id\":0");
    for (int i = 1; i <= behind; i++) burst += request("status", t, ",\"id\":" + std::to_string(i));
    ASSERT_TRUE(raw.send_text(burst));
    for (int i = 0; i <= behind; i++) {
        std::string got = raw.line(10000);
        ASSERT_NE(got.find("\"id\":" + std::to_string(i) + "}"), std::string::npos) << i << ": " << got;
        EXPECT_TRUE(Json(got).ok()) << got;
    }
    EXPECT_EQ(raw.line(10000), "<closed>");
    EXPECT_EQ(server.wait(10.0), 0);
    EXPECT_FALSE(exists(session_file_in(dir)));
}

// ---------------------------------------------------------------------------
// A save interrupted at any moment leaves the old file or the new one,
// whole. A real session on a scene of 3,000 nodes is sent a burst of
// rename-and-save pairs, each saving a version the root's name tells, and
// is killed with SIGKILL at a random moment. After each kill the file must
// be exactly one of the versions asked for, no older than the last save
// answered, and temporary files must not pile up.

TEST_F(FaultTest, SavesKilledAtRandomMomentsLeaveAWholeVersion) {
    const int nodes = 3000, rounds = 30, per_round = 24;
    dir.write("main.qor", big_scene(nodes, "V0"));
    // The writer's own form of version 0, to build every version's text from.
    {
        Server first;
        ASSERT_TRUE(first.start(dir.path, {"serve", "main.qor"})) << first.stderr_text();
        Raw raw(first.info.port);
        ASSERT_TRUE(raw.send_text(request("save", first.info.token) + request("quit", first.info.token)));
        ASSERT_TRUE(Json(raw.line(30000)).ok());
        ASSERT_EQ(first.wait(30.0), 0);
    }
    const std::string base = dir.read("main.qor");
    const std::string root_line = "\"name\": \"V0\"";
    ASSERT_NE(base.find(root_line), std::string::npos);
    auto version_text = [&](long v) {
        std::string text = base;
        text.replace(text.find(root_line), root_line.size(), "\"name\": \"V" + std::to_string(v) + "\"");
        return text;
    };
    auto version_of = [&](const std::string& text) -> long {
        size_t at = text.find("\"name\": \"V");
        return at == std::string::npos ? -1 : strtol(text.c_str() + at + 10, nullptr, 10);
    };

    unsigned seed = (unsigned)time(nullptr);
    srand(seed);
    std::set<long> asked = {0};
    long current = 0, acknowledged = 0;
    int kills = 0, mid_burst = 0;
    double longest_check = 0;
    for (int round = 1; round <= rounds; round++) {
        SCOPED_TRACE("round " + std::to_string(round) + ", seed " + std::to_string(seed));
        Server server;
        ASSERT_TRUE(server.start(dir.path, {"serve", "main.qor"})) << server.stderr_text();
        Raw raw(server.info.port);
        std::string burst;
        long name = current;
        for (int k = 1; k <= per_round; k++) {
            long v = round * 1000L + k;
            burst += request("rename", server.info.token,
                             ",\"args\":{\"path\":\"V" + std::to_string(name) + "\",\"name\":\"V" + std::to_string(v) + "\"}");
            burst += request("save", server.info.token, ",\"id\":" + std::to_string(v));
            asked.insert(v);
            name = v;
        }
        ASSERT_TRUE(raw.send_text(burst));
        // Read answers until the moment chosen, keeping the newest save
        // that was answered: it must be on the disk.
        double kill_at = clock_seconds() + (rand() % 1200) / 1000.0;
        int answered = 0;
        while (clock_seconds() < kill_at && answered < per_round * 2) {
            int left = (int)((kill_at - clock_seconds()) * 1000.0);
            std::string got = raw.line(left > 0 ? left : 1);
            if (got == "<timeout>" || got == "<closed>") break;
            answered++;
            Json answer(got);
            const JsonValue* id = answer.get("id");
            if (answer.ok() && id && id->kind == JSON_NUMBER) acknowledged = (long)id->number;
        }
        mid_burst += answered < per_round * 2;
        test_process_signal(server.pid, TEST_SIGNAL_KILL);
        ASSERT_EQ(server.wait(10.0), test_killed_exit_code());
        kills++;

        double check_start = clock_seconds();
        const std::string text = dir.read("main.qor");
        long v = version_of(text);
        ASSERT_TRUE(asked.count(v)) << "not a version asked for: " << text.substr(0, 200);
        ASSERT_EQ(text, version_text(v)) << "version " << v << " isn't whole";
        EXPECT_GE(v, acknowledged) << "a save that was answered is not on the disk";
        current = v;
        // At most the one temporary file the next save replaces, beside the
        // scene and in the session's folder alike.
        EXPECT_LE(count_ending(test_dir_names(dir.path), ".tmp"), 1);
        EXPECT_LE(count_ending(test_dir_names(dir.file(".qor")), ".tmp"), 1);
        longest_check = std::max(longest_check, clock_seconds() - check_start);
    }
    // A clean session afterwards saves over whatever a kill left behind.
    Server last;
    ASSERT_TRUE(last.start(dir.path, {"serve", "main.qor"}));
    Raw raw(last.info.port);
    ASSERT_TRUE(raw.send_text(request("save", last.info.token) + request("quit", last.info.token)));
    EXPECT_TRUE(Json(raw.line(30000)).ok());
    EXPECT_EQ(last.wait(30.0), 0);
    EXPECT_EQ(count_ending(test_dir_names(dir.path), ".tmp"), 0);
    EXPECT_EQ(count_ending(test_dir_names(dir.file(".qor")), ".tmp"), 0);
    EXPECT_EQ(dir.read("main.qor"), version_text(current));
    printf("[ figures  ] %d rounds, %d SIGKILLs (%d in the middle of a burst of %d saves), scene of %d nodes "
           "(%zu bytes), %zu versions asked for, seed %u\n",
           rounds, kills, mid_burst, per_round, nodes, base.size(), asked.size(), seed);
}

// ---------------------------------------------------------------------------
// Requests aimed at the session's own files: a save over .qor/session.lock
// would let a second session take the folder while this one runs, one over
// .qor/session.json would leave this one unreachable. Every spelling is
// refused, the files stay, and a second session is still turned away.

TEST_F(FaultTest, SavesIntoTheSessionsOwnFolderAreRefused) {
    Server server;
    ASSERT_TRUE(server.start(dir.path, {"serve"}));
    const std::string announced = read_text(session_file_in(dir));
    TestFileInfo lock_before = test_file_info(dir.file(".qor/session.lock"), true);
    ASSERT_NE(lock_before.kind, TEST_FILE_MISSING);
    for (const std::string& target : {std::string(".qor/session.lock"), std::string(".qor/session.json"),
                                      std::string("./.qor/../.qor/session.json"), dir.file(".qor/session.lock")}) {
        ToolResult save = run_tool(dir.path, {"call", "save", "{\"file\":\"" + target + "\"}"});
        EXPECT_EQ(save.code, 1) << target;
        EXPECT_EQ(Json(save.out).code(), "reserved_folder") << save.out;
    }
    EXPECT_EQ(read_text(session_file_in(dir)), announced);
    TestFileInfo lock_after = test_file_info(dir.file(".qor/session.lock"), true);
    ASSERT_NE(lock_after.kind, TEST_FILE_MISSING);
    EXPECT_EQ(lock_after.id, lock_before.id) << "the lock file was replaced";
    Server second;
    ASSERT_TRUE(second.start(dir.path, {"serve"}, false));
    EXPECT_EQ(second.wait(20.0), 2) << second.stderr_text();
    EXPECT_EQ(run_tool(dir.path, {"call", "status"}).code, 0);
    EXPECT_EQ(run_tool(dir.path, {"call", "quit"}).code, 0);
    EXPECT_EQ(server.wait(10.0), 0);
}

// ---------------------------------------------------------------------------
// Processes without the token: sixteen that connect and say nothing, sixteen
// that pour out a line with no end, long lines that aren't requests, peers
// that send and never read. A client with the token is answered at once all
// along, each time on a new connection as `qor call` makes them, and what the
// strangers make the session hold stays small.

TEST_F(FaultTest, StrangersCanNeitherCrowdOutNorBloatTheSession) {
    TestLaunch l;
    l.cwd = dir.path;
    l.args = tool_argv({"serve"});
    l.err_path = logs.file("serve");
    l.env = {{"ASAN_OPTIONS", "quarantine_size_mb=8"}};
    TestPid pid = test_process_start(l);
    ASSERT_GT(pid, 0);
    SessionInfo info;
    int exit_code = -1;
    ASSERT_EQ(wait_session(dir.path, pid, 20.0, &info, &exit_code), 1) << read_text(l.err_path);
    const std::string t = info.token;
    const uint32_t port = info.port;
    const long rss_start = test_process_resident_kib(pid);

    // A stranger's long line that isn't a request costs one pass over it.
    const long before_long = test_process_peak_kib(pid);
    {
        Raw r(port);
        std::string zeros = "[0";
        for (int i = 0; i < 500000; i++) zeros += ",0";
        ASSERT_TRUE(r.send_text(zeros + "]\n")) << read_text(l.err_path);
        std::string got = r.line(10000);
        EXPECT_NE(got.find("bad_token"), std::string::npos) << got.substr(0, 200);
    }
    const long long_line_cost = test_process_peak_kib(pid) - before_long;

    std::vector<std::unique_ptr<Raw>> idle;
    for (int i = 0; i < SESSION_SERVER_SLOTS; i++) idle.emplace_back(new Raw(port));
    // Each pours 15.9 MB with no line feed, or until the session closes it.
    std::atomic<bool> stop{false};
    std::vector<std::thread> pourers;
    for (int i = 0; i < SESSION_SERVER_SLOTS; i++) {
        pourers.emplace_back([&] {
            Raw r(port);
            std::string block(65536, '0');
            for (size_t sent = 0; sent < 15900000 && !stop; sent += block.size())
                if (!r.send_text(block)) break;
        });
    }
    // Deaf strangers: bad-token lines sent and never read, again and again.
    std::thread deaf([&] {
        std::string lines;
        for (int i = 0; i < 2000; i++) lines += "{\"op\":\"ops\",\"token\":\"wrong\"}\n";
        while (!stop) {
            Raw r(port);
            for (int i = 0; i < 50 && !stop; i++)
                if (!r.send_text(lines)) break;
        }
    });

    int answered = 0, failed = 0;
    std::string first_failure;
    double slowest = 0;
    // Eight seconds of it, longer if the holder hasn't had 21 answers by then:
    // on a machine busy with other work the same share takes longer.
    double end = clock_seconds() + 8.0, give_up = end + 30.0;
    while (clock_seconds() < end || (answered <= 20 && failed == 0 && clock_seconds() < give_up)) {
        double asked = clock_seconds();
        Raw good(port);
        std::string got = good.send_text(request("status", t)) ? good.line(5000) : "<not sent>";
        if (!Json(got).ok()) {
            if (failed++ == 0) first_failure = got + " after " + std::to_string(clock_seconds() - asked) + " s";
        } else {
            answered++;
        }
        slowest = std::max(slowest, clock_seconds() - asked);
        sleep_ms(50);
    }
    stop = true;
    for (std::thread& p : pourers) p.join();
    deaf.join();
    idle.clear();
    const long held = test_process_peak_kib(pid) - rss_start;

    {
        // One that stops at a little over the stranger's limit is told why
        // it is cut off.
        Raw r(port);
        ASSERT_TRUE(r.send_text("{\"op\":\"status\",\"args\":{\"pad\":\"" + std::string(SESSION_STRANGER_LINE_LIMIT + 100000, 'x')));
        std::string got = r.line(10000);
        EXPECT_NE(got.find("passed 1 MB before its token"), std::string::npos) << got.substr(0, 200);
        EXPECT_EQ(r.line(5000), "<closed>");
    }
    {
        // With the token first, a long request is read whole.
        Raw r(port);
        std::string pad(SESSION_STRANGER_LINE_LIMIT * 3, 'x');
        ASSERT_TRUE(r.send_text("{\"token\":\"" + t + "\",\"op\":\"status\",\"id\":\"" + pad + "\"}\n"));
        EXPECT_TRUE(Json(r.line(10000)).ok());
    }

    Raw after(port);
    ASSERT_TRUE(after.send_text(request("quit", t, ",\"args\":{\"discard\":true}")));
    EXPECT_TRUE(Json(after.line(20000)).ok());
    EXPECT_EQ(wait_then_end(pid, 20.0), 0);

    EXPECT_EQ(failed, 0) << first_failure;
    EXPECT_GT(answered, 20);
    // A second at most on a quiet machine; the bound leaves room for a
    // suite running beside it.
    EXPECT_LT(slowest, 2.0) << "a client with the token waited on strangers";
    // Sixteen strangers at 1 MB each, and the sanitizer's own share.
    EXPECT_LT(held, 64L * 1024) << "KiB held for strangers";
    EXPECT_LT(long_line_cost, 16L * 1024) << "KiB for one long line without the token";
    printf("[ figures  ] with 16 idle, 16 pouring and deaf strangers: %d answers to the token's holder, slowest %.3f "
           "s; peak memory %ld KiB over the start; a 1 MB tokenless list cost %ld KiB\n",
           answered, slowest, held, long_line_cost);
}

// ---------------------------------------------------------------------------
// Clients that misbehave while others work: some connect and never send,
// some send half a line and stall, one sends a flood of requests and reads
// none of the answers, one opens and closes connections as fast as it can.
// Two well-behaved clients keep asking; every one of their requests is
// answered at once (the non-reader holds up only itself), and the
// session's memory stays bounded.

TEST_F(FaultTest, MisbehavingClientsDontStopTheOthers) {
    TestLaunch l;
    l.cwd = dir.path;
    l.args = tool_argv({"serve"});
    l.err_path = logs.file("serve");
    // Freed memory held back for the sanitizer's checks would read as growth.
    l.env = {{"ASAN_OPTIONS", "quarantine_size_mb=8"}};
    TestPid pid = test_process_start(l);
    ASSERT_GT(pid, 0);
    SessionInfo info;
    int exit_code = -1;
    ASSERT_EQ(wait_session(dir.path, pid, 20.0, &info, &exit_code), 1) << read_text(l.err_path);
    const std::string t = info.token;
    const uint32_t port = info.port;
    {
        // A scene with some weight, so that answers are not trivial.
        Raw setup(port);
        std::string adds = "{\"op\":\"batch\",\"token\":\"" + t + "\",\"args\":{\"ops\":[";
        for (int i = 0; i < 200; i++) adds += std::string(i ? "," : "") + "{\"op\":\"add\",\"args\":{\"type\":\"Sprite2D\"}}";
        ASSERT_TRUE(setup.send_text(adds + "]}}\n"));
        ASSERT_TRUE(Json(setup.line(30000)).ok());
    }
    const long rss_start = test_process_resident_kib(pid);
    // The good clients are at work before the others come. A brand-new
    // connection that hasn't sent its line yet is a stranger, and a flood of
    // connections may take its slot: that is the design (a client reconnects),
    // not what this test is about.
    Raw good_conn[2] = {Raw(port), Raw(port)};
    for (Raw& raw : good_conn) {
        ASSERT_TRUE(raw.send_text(request("status", t)));
        ASSERT_TRUE(Json(raw.line(20000)).ok());
    }

    std::vector<Raw*> silent, half;
    for (int i = 0; i < 4; i++) silent.push_back(new Raw(port));
    for (int i = 0; i < 3; i++) {
        half.push_back(new Raw(port));
        half.back()->send_text("{\"op\":\"tree\",\"token\":\"" + t + "\",\"ar");
    }
    // The non-reader: 20,000 requests for the whole tree, not one answer read.
    Raw deaf(port);
    std::atomic<bool> stop{false};
    std::thread deaf_sender([&] {
        std::string line = request("tree", t);
        std::string block;
        for (int i = 0; i < 500; i++) block += line;
        for (int i = 0; i < 40 && !stop; i++)
            if (!deaf.send_text(block)) break;
    });
    std::atomic<long> churned{0};
    std::thread churner([&] {
        while (!stop) {
            Raw r(port);
            if (r.fd >= 0) churned++;
        }
    });
    std::atomic<long> peak{rss_start};
    std::thread sampler([&] {
        while (!stop) {
            long now = test_process_resident_kib(pid);
            if (now > peak) peak = now;
            sleep_ms(50);
        }
    });

    // Two good clients ask for 15 s.
    struct Good {
        int answered = 0, failed = 0;
        double slowest = 0;
    } good[2];
    std::vector<std::thread> askers;
    for (int k = 0; k < 2; k++) {
        askers.emplace_back([&g = good[k], &raw = good_conn[k], t] {
            double end = clock_seconds() + 15.0;
            while (clock_seconds() < end) {
                double asked = clock_seconds();
                if (!raw.send_text(request("status", t)) || !Json(raw.line(20000)).ok()) {
                    g.failed++;
                    return;
                }
                g.answered++;
                g.slowest = std::max(g.slowest, clock_seconds() - asked);
                sleep_ms(20);
            }
        });
    }
    for (std::thread& a : askers) a.join();
    stop = true;
    churner.join();
    sampler.join();
    test_tcp_shutdown(deaf.fd);
    deaf_sender.join();

    for (const Good& g : good) {
        EXPECT_EQ(g.failed, 0);
        EXPECT_GT(g.answered, 5);
        // Well under a second on a quiet machine; held up by a peer, it
        // would be the send deadline's 10 s. The bound leaves room for a
        // suite running beside it.
        EXPECT_LT(g.slowest, 2.5) << "a misbehaving peer held up a good one";
    }
    // Everything keeps working afterwards, the stalled ones included: a half
    // line completed now is answered.
    ASSERT_TRUE(half[0]->send_text("gs\":{}}\n"));
    EXPECT_TRUE(Json(half[0]->line(20000)).ok());
    Raw after(port);
    ASSERT_TRUE(after.send_text(request("status", t)));
    EXPECT_TRUE(Json(after.line(20000)).ok());
    const long rss_end = test_process_resident_kib(pid);
    for (Raw* r : silent) delete r;
    for (Raw* r : half) delete r;
    ASSERT_TRUE(after.send_text(request("quit", t, ",\"args\":{\"discard\":true}")));
    EXPECT_TRUE(Json(after.line(20000)).ok());
    EXPECT_EQ(wait_then_end(pid, 20.0), 0);

    // The session holds at most 16 MB of unanswered bytes per connection
    // (the deaf one's flood is held back by its own socket past that) and
    // one answer at a time: 64 MiB is plenty.
    EXPECT_LT(peak - rss_start, 64L * 1024) << "KiB";
    printf("[ figures  ] good clients: %d and %d answers, slowest %.2f s and %.2f s; %ld connections opened and "
           "closed by the churner; session memory %ld KiB at the start, %ld KiB at its peak, %ld KiB after\n",
           good[0].answered, good[1].answered, good[0].slowest, good[1].slowest, churned.load(), rss_start,
           peak.load(), rss_end);
}

} // namespace
