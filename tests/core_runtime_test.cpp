// Clock, random bytes, process id and sleeping. The signals of failed
// writes and the standard input are in core_runtime_posix_test.cpp.
#include "core/runtime.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

TEST(Runtime, ClockNeverGoesBackAndSleepWaitsAtLeastAsAsked) {
    double a = clock_seconds();
    double b = clock_seconds();
    EXPECT_GE(b, a);
    sleep_ms(30);
    double c = clock_seconds();
    EXPECT_GE(c - b, 0.029);
}

TEST(Runtime, SleepOfZeroOrLessReturnsAtOnce) {
    double start = clock_seconds();
    sleep_ms(0);
    sleep_ms(-1);
    sleep_ms(-100000);
    EXPECT_LT(clock_seconds() - start, 0.5);
}

TEST(Runtime, RandomFillCoversTheWholeBuffer) {
    // Large requests arrive in several pieces from the system; every byte
    // must still be written. A sentinel past the end must stay put.
    const size_t size = 1 << 20;
    std::vector<unsigned char> buffer(size + 1, 0);
    buffer[size] = 0xAB;
    random_fill(buffer.data(), (uint32_t)size);
    EXPECT_EQ(buffer[size], 0xAB);
    size_t zeros = 0;
    for (size_t i = 0; i < size; i++) zeros += buffer[i] == 0;
    // About 4,096 zero bytes are expected; all zeros would mean nothing was written.
    EXPECT_LT(zeros, size / 64);

    unsigned char first[32] = {}, second[32] = {};
    random_fill(first, sizeof first);
    random_fill(second, sizeof second);
    EXPECT_NE(memcmp(first, second, sizeof first), 0);

    random_fill(first, 0);  // nothing asked, nothing done
}

TEST(Runtime, ProcessIdIsOurs) {
    EXPECT_EQ(process_id(), test_own_pid());
}

} // namespace
