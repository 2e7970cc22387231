// Reading and writing speed of our JSON beside nlohmann::json, RapidJSON and
// simdjson, on the three usual documents; the number formatting beside the
// plain "try every precision" loop; and a 100,000-member object read.
// Figures: MB/s are the document's bytes (1e6 per MB) over the CPU time taken
// (the CPU time, since the machine may be busy with other work).
#include "core/files.h"
#include "json/json.h"

#include <benchmark/benchmark.h>

#include "bench/bench_summary.h"
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#if QOR_HAVE_SIMDJSON
#include <simdjson.h>
#endif

namespace {

// Loads three JSON documents from the bench data directory, then times our reader and writer on
// each beside nlohmann::json, RapidJSON and, when built with it, simdjson. It also times our
// number formatter against a round-trip loop on three sets of doubles, and times reads of large
// objects. The global maps are filled in main before any benchmark is registered, and benchmarks
// are handed pointers into them. After the run, the summary looks up the reporter's best times by
// the registered names, so the names built in main and in the print functions must match exactly.
const char* const kDocuments[] = {"twitter.json", "citm_catalog.json", "canada.json"};
// The order here is the order of the peer columns and of the three peer_seconds slots in
// print_table.
const char* const kPeers[] = {"nlohmann", "rapidjson", "simdjson"};

// A std::map keeps its elements at fixed addresses as more are inserted, so the text pointers that
// main gives to RegisterBenchmark stay valid.
std::map<std::string, std::string> g_texts;     // document name -> bytes
BestTimeReporter g_reporter;  // prints, and keeps each benchmark's best time for the summary

// Exits the whole process on a missing file, so no benchmark ever runs on an empty document.
std::string load(const char* name) {
    std::string path = std::string(QOR_BENCH_DATA) + "/" + name;
    size_t length = 0;
    char* bytes = file_read_all(path.c_str(), &length, nullptr);
    if (!bytes) {
        fprintf(stderr, "json_bench: can't open %s\n", path.c_str());
        exit(1);
    }
    std::string text(bytes, length);
    mem_release(bytes);
    return text;
}

// Called only outside timed loops; a refusal ends the process with the parser's message.
JsonValue* must_parse(const std::string& text, const char* what) {
    char* error = nullptr;
    JsonValue* v = json_parse(text.data(), text.size(), &error);
    if (!v) {
        fprintf(stderr, "json_bench: %s refused: %s\n", what, error);
        exit(1);
    }
    return v;
}

// ---------------------------------------------------------------------------
// Reading and writing whole documents

void read_qor(benchmark::State& state, const std::string* text) {
    // Freeing is inside the loop, so the read time includes tearing down the tree, as it does for
    // the peers' documents destroyed each pass.
    for (auto _ : state) {
        JsonValue* v = json_parse(text->data(), text->size(), nullptr);
        benchmark::DoNotOptimize(v);
        json_free(v);
    }
    // Bytes are the input document's size for both reads and writes, so write MB/s means source
    // bytes per second, whatever length the writer emits.
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text->size());
}

void write_qor(benchmark::State& state, const std::string* text) {
    // Parsed once before the loop, so only writing is timed.
    JsonValue* v = must_parse(*text, "document");
    for (auto _ : state) {
        char* out = json_write(v);
        benchmark::DoNotOptimize(out);
        mem_release(out);
    }
    json_free(v);
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text->size());
}

void read_nlohmann(benchmark::State& state, const std::string* text) {
    for (auto _ : state) {
        // The ordered_json object goes out of scope at the end of each pass, so its destruction is
        // timed too.
        nlohmann::ordered_json j = nlohmann::ordered_json::parse(text->begin(), text->end());
        benchmark::DoNotOptimize(j);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text->size());
}

void write_nlohmann(benchmark::State& state, const std::string* text) {
    nlohmann::ordered_json j = nlohmann::ordered_json::parse(text->begin(), text->end());
    for (auto _ : state) {
        std::string out = j.dump();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text->size());
}

void read_rapidjson(benchmark::State& state, const std::string* text) {
    for (auto _ : state) {
        // Built inside the loop, so each pass pays for the document's allocation and release.
        rapidjson::Document d;
        d.Parse(text->data(), text->size());
        if (d.HasParseError()) state.SkipWithError("rapidjson refused the document");
        benchmark::DoNotOptimize(d);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text->size());
}

void write_rapidjson(benchmark::State& state, const std::string* text) {
    rapidjson::Document d;
    d.Parse(text->data(), text->size());
    for (auto _ : state) {
        // A fresh buffer each pass, so its growth to the full output is timed.
        rapidjson::StringBuffer sb;
        rapidjson::Writer<rapidjson::StringBuffer> w(sb);
        d.Accept(w);
        benchmark::DoNotOptimize(sb.GetString());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text->size());
}

#if QOR_HAVE_SIMDJSON
// The DOM parser is reused between documents, as simdjson means it to be.
void read_simdjson(benchmark::State& state, const std::string* text) {
    // The padded copy is made once, outside the timing.
    simdjson::padded_string padded(*text);
    simdjson::dom::parser parser;
    for (auto _ : state) {
        simdjson::dom::element doc;
        if (parser.parse(padded).get(doc)) state.SkipWithError("simdjson refused the document");
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text->size());
}

void write_simdjson(benchmark::State& state, const std::string* text) {
    simdjson::padded_string padded(*text);
    simdjson::dom::parser parser;
    simdjson::dom::element doc;
    // A skip issued before the loop makes the loop run no iterations.
    if (parser.parse(padded).get(doc)) state.SkipWithError("simdjson refused the document");
    for (auto _ : state) {
        std::string out = simdjson::minify(doc);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text->size());
}
#endif

// ---------------------------------------------------------------------------
// Number formatting

std::map<std::string, std::vector<double>> g_numbers;

// The rule the writer keeps, done the plain way: every precision until one
// reads back.
int literal_number(char* out, double x) {
    // For example, 42.0 prints as "42"; 0.1 stops at p = 1, since "0.1" reads back equal.
    // Seventeen significant digits always round-trip a double, so the loop ends by p = 17.
    if (!isfinite(x)) return snprintf(out, 40, "null");
    if (fabs(x) < 1e15 && x == floor(x)) return snprintf(out, 40, "%.0f", x);
    int n = 0;
    for (int p = 1; p <= 17; p++) {
        n = snprintf(out, 40, "%.*g", p, x);
        if (strtod(out, nullptr) == x) break;
    }
    return n;
}

void format_qor(benchmark::State& state, const std::vector<double>* numbers) {
    char out[40];
    for (auto _ : state) {
        for (double x : *numbers) {
            // ClobberMemory after each number keeps the writes into out from being dropped or
            // merged across iterations.
            benchmark::DoNotOptimize(json_format_number(out, x));
            benchmark::ClobberMemory();
        }
    }
    // One item is one number; the summary divides the best time by the set's size to get
    // nanoseconds per number.
    state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)numbers->size());
}

void format_literal(benchmark::State& state, const std::vector<double>* numbers) {
    char out[40];
    for (auto _ : state) {
        for (double x : *numbers) {
            benchmark::DoNotOptimize(literal_number(out, x));
            benchmark::ClobberMemory();
        }
    }
    state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)numbers->size());
}

// Recurses into every entry of v->items and collects the numbers in document order.
void collect_numbers(const JsonValue* v, std::vector<double>* out) {
    if (v->kind == JSON_NUMBER) out->push_back(v->number);
    for (int32_t i = 0; i < v->count; i++) collect_numbers(v->items[i], out);
}

void make_number_sets() {
    JsonValue* canada = must_parse(g_texts["canada.json"], "canada.json");
    std::vector<double>& c = g_numbers["canada"];
    collect_numbers(canada, &c);
    json_free(canada);
    // Only the first 20000 are kept, so this set is the same size as the two generated sets.
    if (c.size() > 20000) c.resize(20000);

    // A fixed seed gives the same numbers on every run.
    std::mt19937_64 rng(42);
    std::vector<double>& bits = g_numbers["random_bits"];
    while (bits.size() < 20000) {
        // Raw 64-bit patterns read as doubles cover the whole exponent range. Patterns with an
        // all-ones exponent (infinities and NaNs) are dropped.
        uint64_t b = rng();
        double x;
        memcpy(&x, &b, sizeof x);
        if (isfinite(x)) bits.push_back(x);
    }
    std::vector<double>& short_ = g_numbers["short_decimals"];
    // An integer from 1 to 1000000 over 10^1 to 10^6; for example, 12345 / 10^3 = 12.345. These
    // need few digits, so the plain loop stops early.
    while (short_.size() < 20000)
        short_.push_back((double)(rng() % 1000000 + 1) / pow(10.0, (double)(1 + rng() % 6)));
}

// ---------------------------------------------------------------------------
// A large object: the duplicate-key test must keep reading linear.

std::map<int, std::string> g_objects;

// The text comes from g_objects, which make_objects fills before registration.
void read_big_object(benchmark::State& state) {
    const std::string& text = g_objects[(int)state.range(0)];
    for (auto _ : state) {
        JsonValue* v = json_parse(text.data(), text.size(), nullptr);
        // All keys are distinct, so a complete read must hold exactly range(0) members.
        if (!v || v->count != state.range(0)) state.SkipWithError("object not read");
        json_free(v);
    }
    state.SetItemsProcessed((int64_t)state.iterations() * state.range(0));
}

// Keys run member_0, member_1 and so on, so none repeat, and every key must still be checked
// against all the earlier ones.
void make_objects() {
    for (int n : {1000, 10000, 100000}) {
        std::string& s = g_objects[n];
        s = "{";
        for (int i = 0; i < n; i++) {
            if (i) s += ',';
            s += "\"member_" + std::to_string(i) + "\":" + std::to_string(i);
        }
        s += "}";
    }
}

// Gets the best time recorded under exactly the name registered in main.
double seconds_of(const std::string& name) {
    return g_reporter.seconds(name);
}

// MB/s is size / seconds / 1e6. The ratio is their time over ours, so if ours takes 0.01 s and
// theirs 0.02 s, it prints 2.00x. A peer time of zero or less prints "-".
void print_table(const char* what) {
    printf("\n%s (MB/s; ratio = our speed / theirs)\n", what);
    printf("%-18s %9s %9s %9s %9s   %8s %8s %8s\n", "document", "qor", "nlohmann", "rapidjson", "simdjson",
           "/nlohm", "/rapid", "/simd");
    for (const char* doc : kDocuments) {
        double size = (double)g_texts[doc].size();
        double ours = seconds_of(std::string(what) + "/qor/" + doc);
        printf("%-18s", doc);
        printf(" %9.1f", ours > 0 ? size / ours / 1e6 : 0.0);
        double peer_seconds[3];
        for (int i = 0; i < 3; i++) {
            double t = peer_seconds[i] = seconds_of(std::string(what) + "/" + kPeers[i] + "/" + doc);
            if (t > 0) printf(" %9.1f", size / t / 1e6);
            else printf(" %9s", "-");
        }
        printf("  ");
        for (double t : peer_seconds) {
            if (t > 0 && ours > 0) printf(" %7.2fx", t / ours);
            else printf(" %8s", "-");
        }
        printf("\n");
    }
}

void print_summary() {
    print_table("read");
    print_table("write");

    printf("\nnumber formatting (ns per number)\n");
    printf("%-16s %10s %10s %9s\n", "numbers", "qor", "literal", "speed-up");
    for (auto& [name, numbers] : g_numbers) {
        double ours = seconds_of("format/qor/" + name);
        double lit = seconds_of("format/literal/" + name);
        // A set missing either timing is left out of the table.
        if (ours <= 0 || lit <= 0) continue;
        double n = (double)numbers.size();
        printf("%-16s %10.1f %10.1f %8.1fx\n", name.c_str(), ours / n * 1e9, lit / n * 1e9, lit / ours);
    }

    printf("\nobject read (members: ms, ns per member)\n");
    for (auto& [n, text] : g_objects) {
        double t = seconds_of("read_object/" + std::to_string(n));
        // Google Benchmark names an argument run "read_object/<arg>", which is the name looked up
        // here.
        if (t > 0) printf("%8d members %9.3f ms %8.1f ns/member\n", n, t * 1e3, t / n * 1e9);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // The texts, number sets and objects must exist before registration: the benchmarks are passed
    // pointers into them, and the format loop registers one pair per set.
    for (const char* doc : kDocuments) g_texts[doc] = load(doc);
    make_number_sets();
    make_objects();

    for (const char* doc : kDocuments) {
        const std::string* text = &g_texts[doc];
        std::string d = doc;
        benchmark::RegisterBenchmark(("read/qor/" + d).c_str(), read_qor, text);
        benchmark::RegisterBenchmark(("read/nlohmann/" + d).c_str(), read_nlohmann, text);
        benchmark::RegisterBenchmark(("read/rapidjson/" + d).c_str(), read_rapidjson, text);
#if QOR_HAVE_SIMDJSON
        benchmark::RegisterBenchmark(("read/simdjson/" + d).c_str(), read_simdjson, text);
#endif
        benchmark::RegisterBenchmark(("write/qor/" + d).c_str(), write_qor, text);
        benchmark::RegisterBenchmark(("write/nlohmann/" + d).c_str(), write_nlohmann, text);
        benchmark::RegisterBenchmark(("write/rapidjson/" + d).c_str(), write_rapidjson, text);
#if QOR_HAVE_SIMDJSON
        benchmark::RegisterBenchmark(("write/simdjson/" + d).c_str(), write_simdjson, text);
#endif
    }
    for (auto& [name, numbers] : g_numbers) {
        benchmark::RegisterBenchmark(("format/qor/" + name).c_str(), format_qor, &numbers);
        benchmark::RegisterBenchmark(("format/literal/" + name).c_str(), format_literal, &numbers);
    }
    benchmark::RegisterBenchmark("read_object", read_big_object)
        ->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

    // Initialize parses the benchmark flags after registration; any argument it does not recognise
    // ends the program with status 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // The reporter keeps each benchmark's best time, and print_summary reads those times after
    // Shutdown.
    benchmark::RunSpecifiedBenchmarks(&g_reporter);
    benchmark::Shutdown();
    print_summary();
    return 0;
}
