// The two forms of a directory position and a 32-bit caller's seek among shown ones.
#include "fuse/syscalls-Slinux/DirectoryPositions.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <unistd.h>

namespace {

using directoryPositions::host;
using directoryPositions::seekTarget;
using directoryPositions::shown;

// HighHalf shows a 32-bit caller the upper half of a 64-bit host position: 0x408d99c730d846be
// appears as 0x408d99c7. Exact passes positions through unchanged.
constexpr auto kHash = DirectoryPositionForm::HighHalf;
constexpr auto kExact = DirectoryPositionForm::Exact;

TEST(DirectoryPositions, MapBetweenTheHostsFormAndTheShownOne)
{
    const struct {
        DirectoryPositionForm form;
        // With HighHalf the way back fills the low half with zeros, so the host position is not
        // always restored. The end mark is the exception: 0x7fffffff goes back to
        // 0x7fffffffffffffff and not to 0x7fffffff00000000.
        uint64_t host, shown, back;  // back: the host position a seek to `shown` goes to
    } cases[] = {
        {kHash, 0, 0, 0},
        {kHash, 0x408d99c730d846beull, 0x408d99c7, 0x408d99c700000000ull},
        {kHash, 0x0000000100000000ull, 1, 0x0000000100000000ull},
        {kHash, 0x7ffffffe12345678ull, 0x7ffffffe, 0x7ffffffe00000000ull},
        {kHash, 0x7fffffffffffffffull, 0x7fffffff, 0x7fffffffffffffffull},  // the end marks
        {kExact, 4096, 4096, 4096},
        {kExact, 0x408d99c730d846beull, 0x408d99c730d846beull, 0x408d99c730d846beull},
        {kExact, 0x7fffffffffffffffull, 0x7fffffffffffffffull, 0x7fffffffffffffffull},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(shown(c.form, c.host), c.shown);
        EXPECT_EQ(host(c.form, c.shown), c.back);
        // A seek to a shown position shows that position again.
        EXPECT_EQ(shown(c.form, host(c.form, c.shown)), c.shown);
    }
}

TEST(DirectoryPositions, SeekAmongShownPositionsAsA32BitCallerOnExt4)
{
    // Answers of native i386 seeks on an ext4 directory read by hash.
    const struct {
        // Targets must lie from 0 to 0x7fffffff. From 0x408d99c7, an offset of 3 gives 0x408d99ca,
        // while -0x408d99c8 gives -1 and EINVAL. The INT64_MAX row would overflow if simply added
        // to 5. SEEK_DATA returns the offset itself and SEEK_HOLE the end, and both answer ENXIO
        // from the end on.
        uint64_t current;
        int64_t offset;
        int whence;
        int error;
        uint64_t target;
    } cases[] = {
        {5, 0x408d99c7, SEEK_SET, 0, 0x408d99c7},
        {5, 0, SEEK_SET, 0, 0},
        {5, -1, SEEK_SET, EINVAL, 0},
        {5, 0x80000000ll, SEEK_SET, EINVAL, 0},
        {5, 0x100000000ll, SEEK_SET, EINVAL, 0},
        {0x408d99c7, 0, SEEK_CUR, 0, 0x408d99c7},
        {0x408d99c7, 3, SEEK_CUR, 0, 0x408d99ca},
        {0x408d99c7, -0x408d99c8ll, SEEK_CUR, EINVAL, 0},
        {0x7fffffff, 3, SEEK_CUR, EINVAL, 0},
        {5, 0, SEEK_END, 0, 0x7fffffff},
        {5, -1, SEEK_END, 0, 0x7ffffffe},
        {5, 1, SEEK_END, EINVAL, 0},
        {5, INT64_MIN, SEEK_END, EINVAL, 0},
        {5, INT64_MAX, SEEK_CUR, EINVAL, 0},
        {9, 5, SEEK_DATA, 0, 5},
        {9, 0x7fffffff, SEEK_DATA, ENXIO, 0},
        {9, -1, SEEK_DATA, ENXIO, 0},
        {9, 5, SEEK_HOLE, 0, 0x7fffffff},
        {9, 0x7fffffff, SEEK_HOLE, ENXIO, 0},
        {9, 0, 9, EINVAL, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << " whence " << c.whence);
        // 77 is no row's target, so finding it again proves that a refused seek leaves the
        // caller's variable untouched.
        uint64_t target = 77;
        EXPECT_EQ(seekTarget(c.current, c.offset, c.whence, &target), c.error);
        EXPECT_EQ(target, c.error ? 77 : c.target);
    }
}

} // namespace
