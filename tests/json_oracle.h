// The reference reading of a number's text in the JSON tests: from_chars,
// correctly rounded on every system (the C library's strtod isn't
// everywhere). A text out of a double's range, which from_chars leaves
// unread, is asked of strtod, which tells infinity from 0 on any system.
#pragma once
#include <charconv>
#include <stdlib.h>
#include <string.h>
#include <system_error>

inline double test_read_double(const char* text) {
    double x = 0;
    std::from_chars_result res = std::from_chars(text, text + strlen(text), x);
    return res.ec == std::errc::result_out_of_range ? strtod(text, nullptr) : x;
}

inline float test_read_float(const char* text) {
    float x = 0;
    std::from_chars_result res = std::from_chars(text, text + strlen(text), x);
    return res.ec == std::errc::result_out_of_range ? strtof(text, nullptr) : x;
}
