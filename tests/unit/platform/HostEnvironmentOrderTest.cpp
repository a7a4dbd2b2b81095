// The environment is taken in the order of the process's start.
#include "platform/HostEnvironmentOrder.h"

#include <stdlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Strings = std::vector<std::string>;

Strings ordered(std::vector<const char*> envp, const std::string& block, bool* sameArray)
{
    envp.push_back(nullptr);
    char** given = const_cast<char**>(envp.data());
    char** result = environmentInStartOrder(given, block.data(), block.size());
    *sameArray = result == given;
    Strings strings;
    for (char** entry = result; *entry != nullptr; ++entry)
        strings.push_back(*entry);
    if (!*sameArray)
        free(result);
    return strings;
}

TEST(HostEnvironmentOrder, OnlyAnExactReversalIsUndone)
{
    using namespace std::string_literals;
    struct Case {
        std::vector<const char*> envp;
        std::string block;
        Strings expected;
    };
    const Case cases[] = {
        // As qemu user mode hands them over.
        {{"C=3", "B=2", "A=1"}, "A=1\0B=2\0C=3\0"s, {"A=1", "B=2", "C=3"}},
        {{"B=x=y", "A="}, "A=\0B=x=y\0"s, {"A=", "B=x=y"}},
        // Already in order, as on a PowerPC host.
        {{"A=1", "B=2", "C=3"}, "A=1\0B=2\0C=3\0"s, {"A=1", "B=2", "C=3"}},
        // Not the same strings: the given order stands.
        {{"B=2", "A=1"}, "A=1\0B=2\0C=3\0"s, {"B=2", "A=1"}},
        {{"B=2", "A=1"}, "A=1\0"s, {"B=2", "A=1"}},
        {{"B=2", "A=1"}, "A=1\0B=22\0"s, {"B=2", "A=1"}},
        {{"B=2", "A=1"}, "A=1\0B=2"s, {"B=2", "A=1"}},
        {{"A=1"}, "A=1\0"s, {"A=1"}},
        {{}, ""s, {}},
    };
    for (const Case& c : cases) {
        bool same = false;
        EXPECT_EQ(ordered(c.envp, c.block, &same), c.expected) << c.block;
    }
}

} // namespace
