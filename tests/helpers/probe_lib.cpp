// A tiny shared library for the library_load tests: one function and one
// value, under plain C names.
extern "C" __attribute__((visibility("default"))) int probe_lib_twice_plus_one(int x) {
    return 2 * x + 1;
}

// `extern "C"` without braces also gives the const array outside linkage.
extern "C" __attribute__((visibility("default"))) const char probe_lib_name[] = "probe_lib";
