// Runs a library routine and its reference over operand sets and reports every difference in the
// result bits or the exception flags (the first few in detail, then the count).
#pragma once

#include "TestValues.h"
#include "X87Oracle.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <string>

namespace softfloattest {

inline std::string show(floatx80 a)
{
    char text[32];
    std::snprintf(text, sizeof text, "%04X:%016" PRIX64, a.high, a.low);
    return text;
}

inline std::string show(float128 a)
{
    char text[40];
    std::snprintf(text, sizeof text, "%016" PRIX64 ":%016" PRIX64, a.high, a.low);
    return text;
}

inline std::string show(uint64_t a)
{
    char text[24];
    std::snprintf(text, sizeof text, "%016" PRIX64, a);
    return text;
}
inline std::string show(int64_t a) { return show((uint64_t)a); }
inline std::string show(uint32_t a) { return show((uint64_t)a); }
inline std::string show(int32_t a) { return show((uint64_t)(uint32_t)a); }
inline std::string show(bool a) { return a ? "true" : "false"; }

inline bool same(floatx80 a, floatx80 b) { return a.high == b.high && a.low == b.low; }
inline bool same(float128 a, float128 b) { return a.high == b.high && a.low == b.low; }
template <typename T>
bool same(T a, T b) { return a == b; }

// Collects differences so that one test reports them all at once.
class DifferenceLog {
public:
    explicit DifferenceLog(const char* routine) : routine_(routine) {}
    ~DifferenceLog()
    {
        EXPECT_EQ(0, count_) << routine_ << ": " << count_ << " differences of " << cases_
                             << " cases" << details_;
    }

    template <typename T>
    void check(const std::string& operands, int roundingMode, T value, int flags, T expected,
               int expectedFlags)
    {
        ++cases_;
        if (same(value, expected) && flags == expectedFlags) {
            return;
        }
        if (++count_ <= 12) {
            details_ += "\n  " + operands + " mode " + std::to_string(roundingMode) + ": got "
                + show(value) + " flags " + std::to_string(flags) + ", expected " + show(expected)
                + " flags " + std::to_string(expectedFlags);
        }
    }

private:
    const char* routine_;
    int count_ = 0;
    int cases_ = 0;
    std::string details_;
};

// Calls `routine` with the library's flags cleared; returns the value and the flags it raised.
template <typename Routine>
auto runLibrary(Routine routine) -> x87oracle::Result<decltype(routine())>
{
    float_exception_flags = 0;
    auto value = routine();
    return {value, float_exception_flags};
}

const int randomCasesPerMode = 20000;

} // namespace softfloattest
