// Detection of a start with the program already open, on synthetic argument and auxiliary
// vectors.
#include "fuse/common/BaseFuse.h"

#include <elf.h>
#include <stdint.h>

#include <initializer_list>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Environment strings, the NULL, one extra NULL word, then (type, value) pairs to AT_NULL.
std::vector<uintptr_t> vectors(std::initializer_list<std::pair<uint64_t, uint64_t>> auxv)
{
    // Static, because the returned words hold its address after the function has returned.
    static const char entry[] = "A=1";
    std::vector<uintptr_t> words = {(uintptr_t)entry, 0, 0};
    for (const auto& pair : auxv) {
        words.push_back((uintptr_t)pair.first);
        words.push_back((uintptr_t)pair.second);
    }
    words.push_back(AT_NULL);
    words.push_back(0);
    return words;
}

struct Result {
    bool descriptorStart;
    int fd;
    int mode;
    int secure;
};

Result parse(std::vector<const char*> argv, std::vector<uintptr_t> words)
{
    // The parser reports a secure start through this global, so it is cleared first; otherwise one
    // case would leak into the next.
    secureStartFlag = 0;
    Result result = {false, -1, -1, 0};
    // argv ends with a NULL as in a real start, and the count passed on leaves that NULL out.
    argv.push_back(nullptr);
    result.descriptorStart = BaseFuse::parseDescriptorStart(
        (int)argv.size() - 1, const_cast<char**>(argv.data()), (char**)words.data(), &result.fd,
        &result.mode);
    result.secure = secureStartFlag;
    return result;
}

TEST(DescriptorStartTest, BinfmtStartWithExecFdAndSecure)
{
    // A descriptor from AT_EXECFD gives mode 0, and the order of the auxiliary entries does not
    // matter.
    Result r = parse({"translator", "prog"}, vectors({{AT_EXECFD, 7}, {AT_SECURE, 1}}));
    EXPECT_TRUE(r.descriptorStart);
    EXPECT_EQ(r.fd, 7);
    EXPECT_EQ(r.mode, 0);
    EXPECT_EQ(r.secure, 1);
    r = parse({"translator"}, vectors({{AT_SECURE, 0}, {AT_EXECFD, 3}}));
    EXPECT_TRUE(r.descriptorStart);
    EXPECT_EQ(r.mode, 0);
    EXPECT_EQ(r.secure, 0);
}

// Options count only before the program name. -d gives mode 1, or 2 together with -secure in
// either order; the first -d wins, and "-dx" yields descriptor 0.
TEST(DescriptorStartTest, OptionsOnTheCommandLine)
{
    struct Case {
        std::vector<const char*> argv;
        bool entry;
        bool descriptorStart;
        int fd;
        int mode;
        int secure;
    } cases[] = {
        {{"tr", "-d5", "-secure", "prog"}, true, true, 5, 2, 1},
        {{"tr", "-secure", "-d5", "prog"}, true, true, 5, 2, 1},
        {{"tr", "-d5", "prog"}, true, true, 5, 1, 0},
        {{"tr", "-dx", "prog"}, true, true, 0, 1, 0},
        {{"tr", "-d5", "-d6", "prog"}, true, true, 5, 1, 0},
        {{"tr", "-F3", "prog"}, true, false, -1, -1, 0},
        {{"tr", "prog", "-d5"}, true, false, -1, -1, 0},
        {{"tr", "-d5", "prog"}, false, false, -1, -1, 0},
        {{"tr"}, true, false, -1, -1, 0},
    };
    for (const Case& c : cases) {
        // Without AT_ENTRY in the vector, even a valid -d5 is not taken as a descriptor start.
        Result r = c.entry ? parse(c.argv, vectors({{AT_PAGESZ, 4096}, {AT_ENTRY, 0x1000}}))
                           : parse(c.argv, vectors({{AT_PAGESZ, 4096}}));
        SCOPED_TRACE(c.argv.size() > 1 ? c.argv[1] : "(none)");
        EXPECT_EQ(r.descriptorStart, c.descriptorStart);
        // For an ordinary start only the verdict is checked, not the other results.
        if (c.descriptorStart) {
            EXPECT_EQ(r.fd, c.fd);
            EXPECT_EQ(r.mode, c.mode);
            EXPECT_EQ(r.secure, c.secure);
        }
    }
    secureStartFlag = 0;
}

} // namespace
