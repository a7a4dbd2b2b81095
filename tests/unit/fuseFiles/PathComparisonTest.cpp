// Component-prefix tests of host paths: whole components only, slash runs count as one.
#include "fuse/common/PathComparison.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>

namespace {

struct PrefixCase {
    const char* path;
    const char* prefix;
    // An empty string is still a match: "/w" under "/w" leaves "".
    const char* rest;  // null: not below the prefix
};

// Slash runs match one slash of the prefix, but those behind it stay in the rest: "/w//x" under
// "/w" leaves "//x", while "/proc//self" under "/proc/" leaves "self". A prefix ending in a slash
// needs one in the path, so "/a/b" is not below "/a/b/".
const PrefixCase kCases[] = {
    {"/w", "/w", ""},
    {"/w/x", "/w", "/x"},
    {"/w//x", "/w", "//x"},
    {"//w/x", "/w", "/x"},
    {"/w/", "/w", "/"},
    {"/wx", "/w", nullptr},
    {"/v/x", "/w", nullptr},
    {"/", "/w", nullptr},
    {"", "/w", nullptr},
    {"/a/b", "/a/b/", nullptr},
    {"/a/b/c", "/a/b/", "c"},
    {"/a/bc", "/a/b/", nullptr},
    {"/x", "", "/x"},
    {"/proc//self", "/proc/", "self"},
};

} // namespace

TEST(PathComparisonTest, RestBehindAComponentPrefix)
{
    for (const PrefixCase& c : kCases) {
        SCOPED_TRACE(std::string(c.path) + " under " + c.prefix);
        const char* rest = pathBelowPrefix(c.path, c.prefix, strlen(c.prefix));
        // The yes-or-no test must agree with the pointer result on each row.
        EXPECT_EQ(pathHasComponentPrefix(c.path, c.prefix, strlen(c.prefix)), c.rest != nullptr);
        if (c.rest == nullptr)
            EXPECT_EQ(rest, nullptr);
        else if (rest == nullptr)
            ADD_FAILURE() << "not below the prefix";
        else
            EXPECT_STREQ(rest, c.rest);
    }
}
