// Bounded text: cut and whole appends at the edges of the buffer.
#include "utility/BoundedText.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>

namespace {

// Runs a table of appends through BoundedText, either cutting a piece that does not fit or
// dropping it whole, and compares the text, the length and the byte behind the stated size. A null
// ends a row's pieces early, and a last case covers a size of zero.
struct BoundedCase {
    size_t size;
    bool whole;
    const char* pieces[3];
    const char* expected;
};

// A guard byte behind the buffer must never change.
const BoundedCase kCases[] = {
    {16, false, {"abc", "def", nullptr}, "abcdef"},
    {6, false, {"abc", "def", nullptr}, "abcde"},
    {4, false, {"abcdef", "x", nullptr}, "abc"},
    {1, false, {"abc", nullptr, nullptr}, ""},
    {7, false, {"abcdef", "x", nullptr}, "abcdef"},
    {16, true, {"abc", "def", nullptr}, "abcdef"},
    {6, true, {"abc", "def", "g"}, "abcg"},
    {4, true, {"abcd", "ab", nullptr}, "ab"},
    {7, true, {"abcdef", "x", nullptr}, "abcdef"},
    {1, true, {"a", nullptr, nullptr}, ""},
};

} // namespace

TEST(BoundedTextTest, AppendsStayInsideTheBufferAndTerminated)
{
    for (const BoundedCase& c : kCases) {
        char buffer[32];
        memset(buffer, '#', sizeof buffer);
        BoundedText text(buffer, c.size);
        for (const char* piece : c.pieces) {
            if (piece == nullptr)
                break;
            // With size 6, "abc" then "def" is cut to "abcde". In whole mode "def" would need 7
            // bytes with its terminator, so it is dropped, yet the later "g" still fits and gives
            // "abcg".
            if (c.whole)
                text.appendWhole("%s", piece);
            else
                text.append("%s", piece);
        }
        SCOPED_TRACE(std::string(c.whole ? "whole " : "cut ") + std::to_string(c.size));
        EXPECT_STREQ(buffer, c.expected);
        EXPECT_EQ(text.length(), strlen(c.expected));
        EXPECT_EQ(buffer[c.size], '#');
    }
}

TEST(BoundedTextTest, AnEmptyBufferIsNeverWritten)
{
    char guard = '#';
    // Size zero leaves no room even for the terminator, so the guard itself must survive.
    BoundedText text(&guard, 0);
    text.append("abc");
    text.appendWhole("abc");
    EXPECT_EQ(guard, '#');
    EXPECT_EQ(text.length(), 0u);
}
