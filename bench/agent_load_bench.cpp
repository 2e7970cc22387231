// Load on the agent link: a real `qor serve` on a small scene, driven over
// loopback by 1 and 16 connections with one request in flight each, beside
// redis-server answering inline PING (a single-threaded loopback server of
// the same shape) driven by the same client code with the same connections
// and count, so the two latencies are measured alike; our set also beside
// redis's inline SET, a write that does work of its own. Prints requests per
// second, the 50th and 99th percentile latencies, our share of redis's rate,
// and for reference what redis-benchmark measures of redis (its own client,
// which keeps time its own way).
#include "agent/agent.h"
#include "core/files.h"
#include "core/memory.h"
#include "core/net.h"
#include "core/runtime.h"
#include "json/json.h"
#include "tests/agent_process.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace agent_test;

namespace {

const int kNodes = 16;
const int kWarmup = 500;

struct LoadResult {
    double rps = 0;
    double p50_us = 0;
    double p99_us = 0;
    int failed = 0;
};

struct LoadConn {
    NetSocket socket = NET_NONE;
    std::string in;
    double sent_at = 0;
    bool busy = false;
};

// LOAD_REDIS_SET: redis storing a value, a write of its own to set beside ours.
enum LoadKind { LOAD_STATUS, LOAD_SET, LOAD_PING, LOAD_REDIS_SET };

std::string bench_request(LoadKind kind, const std::string& token, int conn, long serial) {
    if (kind == LOAD_PING) return "PING\r\n";
    if (kind == LOAD_REDIS_SET) return "SET k" + std::to_string(conn) + " " + std::to_string(serial) + "\r\n";
    if (kind == LOAD_STATUS) return "{\"op\":\"status\",\"token\":\"" + token + "\"}\n";
    // Every set gives a new value, so each one is a real edit and undo step.
    return "{\"op\":\"set\",\"args\":{\"path\":\"Main/N" + std::to_string(conn % kNodes) +
           "\",\"prop\":\"position\",\"value\":[" + std::to_string(serial) + ",1]},\"token\":\"" + token + "\"}\n";
}

// `count` requests spread over `conns` connections, each waiting for its
// answer before it asks again; all on this one thread.
LoadResult bench_load(uint32_t port, const std::string& token, int conns, long count, LoadKind kind) {
    LoadResult result;
    std::vector<LoadConn> pool((size_t)conns);
    for (LoadConn& c : pool) {
        c.socket = net_connect(port);
        if (c.socket == NET_NONE) return result;
    }
    std::vector<double> latencies;
    latencies.reserve((size_t)count);
    std::vector<NetWatch> watch((size_t)conns);
    long issued = 0, completed = 0, serial = 0;
    double start = clock_seconds();
    auto issue = [&](int i) {
        LoadConn& c = pool[(size_t)i];
        c.sent_at = clock_seconds();
        std::string line = bench_request(kind, token, i, ++serial);
        c.busy = net_send_all(c.socket, line.data(), line.size());
        if (c.busy) issued++;
    };
    for (int i = 0; i < conns && issued < count; i++) issue(i);
    while (completed < issued) {
        for (int i = 0; i < conns; i++) watch[(size_t)i] = {pool[(size_t)i].socket, pool[(size_t)i].busy, false, false, false};
        if (net_wait_io(watch.data(), (int32_t)conns, 10000) <= 0) break;
        for (int i = 0; i < conns; i++) {
            if (!watch[(size_t)i].can_read) continue;
            LoadConn& c = pool[(size_t)i];
            char chunk[65536];
            int64_t n = net_recv(c.socket, chunk, sizeof chunk);
            if (n == 0) continue;
            if (n < 0) {
                c.busy = false;
                result.failed++;
                completed = issued;  // a lost connection ends the run
                break;
            }
            c.in.append(chunk, (size_t)n);
            size_t feed;
            while ((feed = c.in.find('\n')) != std::string::npos) {
                const char* good = kind == LOAD_PING ? "+PONG" : kind == LOAD_REDIS_SET ? "+OK" : "{\"ok\":true";
                if (c.in.compare(0, strlen(good), good) != 0) result.failed++;
                c.in.erase(0, feed + 1);
                latencies.push_back((clock_seconds() - c.sent_at) * 1e6);
                completed++;
                c.busy = false;
                if (issued < count) issue(i);
            }
        }
    }
    double elapsed = clock_seconds() - start;
    for (LoadConn& c : pool) net_close(c.socket);
    if (latencies.empty()) return result;
    std::sort(latencies.begin(), latencies.end());
    result.rps = (double)latencies.size() / elapsed;
    result.p50_us = latencies[latencies.size() / 2];
    result.p99_us = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
    return result;
}

// CPU time the process has run, user and system together, in microseconds
// (the scheduler's own count, finer than the tick-rounded times); 0 where
// it can't be read.
double process_cpu_us(TestPid pid) {
    std::string path = "/proc/" + std::to_string((long)pid) + "/schedstat";
    FILE* f = fopen(path.c_str(), "rb");
    unsigned long long ns = 0;
    if (f && fscanf(f, "%llu", &ns) != 1) ns = 0;
    if (f) fclose(f);
    return (double)ns / 1000.0;
}

// One run against the server `pid`, with the server's CPU per request.
LoadResult bench_load_timed(TestPid pid, uint32_t port, const std::string& token, int conns, long count,
                            LoadKind kind, double* out_cpu_us) {
    double cpu = process_cpu_us(pid);
    LoadResult result = bench_load(port, token, conns, count, kind);
    *out_cpu_us = result.rps > 0 ? (process_cpu_us(pid) - cpu) / (double)count : 0;
    return result;
}

bool bench_call(SessionClient* client, const std::string& line) {
    char* answer = session_client_call(client, line.c_str());
    bool ok = answer && strncmp(answer, "{\"ok\":true", 10) == 0;
    if (!ok) fprintf(stderr, "agent_load: %s answered %s\n", line.c_str(), answer ? answer : "nothing");
    mem_release(answer);
    return ok;
}

// A redis-server on a port of its own, answering PING; false when redis
// isn't there.
bool redis_start(const std::string& dir, TestPid* server, uint32_t* out_port) {
    uint32_t port = 0;
    NetSocket probe = net_listen(0, &port);
    net_close(probe);
    std::string port_text = std::to_string(port);
    *server = spawn(dir, {"redis-server", "--port", port_text, "--bind", "127.0.0.1", "--save", "",
                          "--appendonly", "no", "--dir", dir, "--daemonize", "no"});
    for (int i = 0; i < 300; i++) {
        NetSocket s = net_connect(port);
        if (s != NET_NONE) {
            char reply[16] = {};
            bool up = net_send_all(s, "PING\r\n", 6) && net_recv(s, reply, sizeof reply - 1) > 0 &&
                      strncmp(reply, "+PONG", 5) == 0;
            net_close(s);
            if (up) {
                *out_port = port;
                return true;
            }
        }
        if (wait_exit(*server, 0) != -1) return false;
        sleep_ms(10);
    }
    return false;
}

// What redis-benchmark's inline PING measures (requests per second, p50, p99).
double redis_benchmark(const std::string& dir, uint32_t port, int clients, long count, double* p50_us, double* p99_us) {
    double rps = 0;
    TestLaunch bench;
    bench.args = {"redis-benchmark", "-h", "127.0.0.1", "-p", std::to_string(port), "-t", "ping", "-c",
                  std::to_string(clients), "-n", std::to_string(count), "-q", "--csv"};
    bench.out_path = dir + "/redis-benchmark.csv";
    test_process_end(test_process_start(bench), 600.0);
    FILE* csv = fopen(bench.out_path.c_str(), "rb");
    char line[512];
    while (csv && fgets(line, sizeof line, csv)) {
        // "PING_INLINE","rps","avg","min","p50","p95","p99","max"
        double values[7] = {};
        if (sscanf(line, "\"PING_INLINE\",\"%lf\",\"%lf\",\"%lf\",\"%lf\",\"%lf\",\"%lf\",\"%lf\"", &values[0],
                   &values[1], &values[2], &values[3], &values[4], &values[5], &values[6]) >= 1) {
            rps = values[0];
            *p50_us = values[3] * 1000.0;
            *p99_us = values[5] * 1000.0;
        }
    }
    if (csv) fclose(csv);
    return rps;
}

} // namespace

int main(int argc, char** argv) {
    runtime_ignore_broken_writes();
    // A quick run for checking the program itself: agent_load_bench --quick
    long scale = argc > 1 && strcmp(argv[1], "--quick") == 0 ? 10 : 1;
    char* made = dir_make_temp("qor_agent_load");
    if (!made) return 1;
    std::string dir = made;
    mem_release(made);

    TestPid qor = spawn(dir, {QOR_TOOL_PATH, "serve"});
    SessionInfo info;
    int exit_code = -1;
    if (qor < 0 || wait_session(dir, qor, 5.0, &info, &exit_code) <= 0) {
        fprintf(stderr, "agent_load: qor serve didn't start\n");
        end_process(qor, 0);
        remove_tree(dir);
        return 1;
    }
    uint32_t port = info.port;
    std::string token = info.token;

    // The small scene: a root and 16 Node2D children, saved to a file.
    char* error = nullptr;
    SessionClient* client = session_client_connect(port, &error);
    bool ready = client != nullptr;
    for (int i = 0; ready && i < kNodes; i++) {
        ready = bench_call(client, "{\"op\":\"add\",\"args\":{\"type\":\"Node2D\",\"name\":\"N" + std::to_string(i) +
                                       "\"},\"token\":\"" + token + "\"}");
    }
    if (ready) ready = bench_call(client, "{\"op\":\"save\",\"args\":{\"file\":\"small.qor\"},\"token\":\"" + token + "\"}");
    // Its slot is needed: the runs below use all 16.
    session_client_close(client);
    mem_release(error);

    TestPid redis = -1;
    uint32_t redis_port = 0;
    bool have_redis = ready && redis_start(dir, &redis, &redis_port);
    struct Row {
        int conns;
        bool set;
        long count;
    };
    const Row rows[] = {
        {1, false, 20000 / scale},
        {1, true, 10000 / scale},
        {16, false, 50000 / scale},
        {16, true, 20000 / scale},
    };
    printf("agent link load: qor serve (small scene, %d nodes) vs redis-server inline PING, 127.0.0.1,\n"
           "one request in flight per connection, both driven by this program's client;\n"
           "cpu us: the server's own CPU time (user and system) per request;\n"
           "then redis-benchmark's own measure of redis, for reference; and for set, redis storing a value\n"
           "(inline SET, a write of redis's own) with our set's share of its rate\n\n",
           kNodes + 1);
    printf("%-5s %-7s %7s %10s %8s %8s %7s | %10s %8s %8s %7s | %6s | %12s %8s %8s | %10s %8s %7s %6s\n", "conns",
           "request", "count", "req/s", "p50 us", "p99 us", "cpu us", "redis/s", "p50 us", "p99 us", "cpu us", "ratio",
           "r-bench/s", "p50 us", "p99 us", "SET/s", "p99 us", "cpu us", "vs SET");
    int failures = 0;
    for (const Row& row : rows) {
        if (!ready) break;
        LoadKind kind = row.set ? LOAD_SET : LOAD_STATUS;
        bench_load(port, token, row.conns, kWarmup, kind);
        double ours_cpu = 0, redis_cpu = 0;
        LoadResult ours = bench_load_timed(qor, port, token, row.conns, row.count, kind, &ours_cpu);
        failures += ours.failed;
        if (have_redis) {
            bench_load(redis_port, "", row.conns, kWarmup, LOAD_PING);
            LoadResult redis_load = bench_load_timed(redis, redis_port, "", row.conns, row.count, LOAD_PING, &redis_cpu);
            double rb_p50 = 0, rb_p99 = 0;
            double rb = redis_benchmark(dir, redis_port, row.conns, row.count, &rb_p50, &rb_p99);
            // Our set beside redis's own write as well.
            char beside_set[64] = "";
            if (row.set) {
                bench_load(redis_port, "", row.conns, kWarmup, LOAD_REDIS_SET);
                double set_cpu = 0;
                LoadResult redis_set =
                    bench_load_timed(redis, redis_port, "", row.conns, row.count, LOAD_REDIS_SET, &set_cpu);
                snprintf(beside_set, sizeof beside_set, " | %10.0f %8.0f %7.1f %6.2f", redis_set.rps, redis_set.p99_us,
                         set_cpu, redis_set.rps > 0 ? ours.rps / redis_set.rps : 0);
            }
            printf("%-5d %-7s %7ld %10.0f %8.0f %8.0f %7.1f | %10.0f %8.0f %8.0f %7.1f | %6.2f | %12.0f %8.0f %8.0f%s\n",
                   row.conns, row.set ? "set" : "status", row.count, ours.rps, ours.p50_us, ours.p99_us, ours_cpu,
                   redis_load.rps, redis_load.p50_us, redis_load.p99_us, redis_cpu,
                   redis_load.rps > 0 ? ours.rps / redis_load.rps : 0, rb, rb_p50, rb_p99, beside_set);
        } else {
            printf("%-5d %-7s %7ld %10.0f %8.0f %8.0f %7.1f | %10s %8s %8s %7s | %6s\n", row.conns,
                   row.set ? "set" : "status", row.count, ours.rps, ours.p50_us, ours.p99_us, ours_cpu, "no redis", "-",
                   "-", "-", "-");
        }
        fflush(stdout);
    }
    if (redis >= 0) {
        test_process_signal(redis, TEST_SIGNAL_TERMINATE);
        end_process(redis, 2.0);
    }
    if (failures) printf("\n%d requests failed\n", failures);

    client = session_client_connect(port, &error);
    mem_release(error);
    if (client) bench_call(client, "{\"op\":\"quit\",\"args\":{\"discard\":true},\"token\":\"" + token + "\"}");
    session_client_close(client);
    end_process(qor, 2.0);
    remove_tree(dir);
    return ready && failures == 0 ? 0 : 1;
}
