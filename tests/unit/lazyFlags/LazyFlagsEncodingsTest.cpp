// The header table of the lazy-flags word and its reverse index.
#include "irConstructor/Sx86/LazyFlagsEncodings.h"
#include "irConstructor/Sx86/X86LazyState.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// Operation, size in bits (0: size-less) of every encoding, in encoding order.
struct Expected {
    unsigned operation;
    unsigned bits;
    // The kind is the operation itself when a size is present and the operation plus 32 when none
    // is: operation 13 is kind 13 at 32 bits and kind 45 without a size. The two need telling
    // apart because the same operation number then names a different evaluation.
    unsigned kind;
};
const Expected kExpected[kLazyEncodingCount] = {
    {0, 0, 32},   {0, 32, 0},   {1, 32, 1},   {2, 32, 2},   {2, 8, 2},    {0, 8, 0},
    {9, 32, 9},   {4, 32, 4},   {0, 16, 0},   {13, 32, 13}, {3, 32, 3},   {19, 32, 19},
    {11, 32, 11}, {5, 32, 5},   {2, 16, 2},   {18, 32, 18}, {21, 32, 21}, {23, 32, 23},
    {1, 0, 33},   {4, 8, 4},    {1, 16, 1},   {12, 32, 12}, {6, 32, 6},   {13, 0, 45},
    {22, 32, 22}, {3, 16, 3},   {21, 8, 21},  {11, 8, 11},  {10, 32, 10}, {3, 0, 35},
    {7, 8, 7},    {3, 8, 3},
};

unsigned sizeCodeOf(unsigned bits)
{
    // Zero bits, the table's mark for size-less, falls through to 3, the remaining value of the
    // two-bit size field.
    return bits == 8 ? 0 : bits == 16 ? 1 : bits == 32 ? 2 : 3;
}

TEST(LazyFlagsEncodings, EveryEncodingHasItsOperationSizeAndKind)
{
    for (unsigned i = 0; i < kLazyEncodingCount; ++i) {
        const FlagSettingOperationSize& h = lazyHeaderEncodings[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(h.word & ((1u << 25) - 1), 0u) << "low 25 bits are zero";
        EXPECT_EQ(h.word >> 27, kExpected[i].operation);
        EXPECT_EQ((h.word >> 25) & 3, sizeCodeOf(kExpected[i].bits));
        EXPECT_EQ(h.kind(), kExpected[i].kind);
        // Size-less headers are left out because getSizeTypeFromHeader ends the process on them.
        if (kExpected[i].bits != 0) {
            EXPECT_EQ(unsigned(X86LazyState::getSizeTypeFromHeader(h)), kExpected[i].bits);
        }
    }
}

TEST(LazyFlagsEncodings, ReverseIndexFindsEachEncodingAndZeroElsewhere)
{
    ASSERT_EQ(lazyEncodingByHeaderTable, lazyEncodingByHeader) << "published before main";
    std::set<unsigned> headers;
    for (unsigned i = 0; i < kLazyEncodingCount; ++i) {
        // The header is operation * 4 + size code, so encoding 1 (operation 0, 32 bits) has header
        // 2.
        unsigned header = lazyHeaderEncodings[i].word >> 25;
        // Two encodings sharing a header could not both be found, since the reverse index holds
        // one value per header.
        EXPECT_TRUE(headers.insert(header).second) << "header of encoding " << i << " repeats";
        EXPECT_EQ(lazyEncodingByHeader[header], i);
    }
    for (unsigned header = 0; header < kLazyHeaderCount; ++header)
        if (!headers.count(header)) {
            EXPECT_EQ(lazyEncodingByHeader[header], 0) << "header " << header;
        }
    // Header 3 belongs to encoding 0, so this zero is a real entry, whereas the zeros in the loop
    // above mean that no encoding exists.
    EXPECT_EQ(lazyEncodingByHeader[3], 0) << "operation 0 without a size is 'rectified'";
}

TEST(LazyFlagsEncodings, LookUpByOperationAndSize)
{
    struct Case {
        unsigned operation, sizeCode, encoding;
    } cases[] = {
        {0, 0, 5}, {0, 1, 8}, {0, 2, 1}, {1, 2, 2}, {3, 3, 29}, {13, 3, 23},
        {1, 0, 0},  // 8-bit ADD cannot be recorded lazily
        {8, 2, 0},  // nor can a 32-bit DEC on its own
        {31, 3, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lazyEncodingOf(c.operation, c.sizeCode), c.encoding)
            << c.operation << "/" << c.sizeCode;
}

TEST(LazyFlagsEncodings, SizeTypeAndSizeCodeAreInverse)
{
    const X86SizeType sizes[] = {X86S_8, X86S_16, X86S_32};
    for (X86SizeType s : sizes) {
        int code = X86LazyState::getHeaderFromSizeType(s);
        EXPECT_EQ(X86LazyState::getSizeTypeFromHeader(FlagSettingOperationSize::make(0, code)), s);
    }
}

TEST(LazyFlagsEncodingsDeathTest, SizeLessHeaderHasNoSizeType)
{
    // Encoding 0 carries size code 3, which stands for no X86SizeType. The exit happens in a child
    // process, so the other tests still run.
    EXPECT_EXIT(X86LazyState::getSizeTypeFromHeader(lazyHeaderEncodings[0]),
                testing::ExitedWithCode(1), "Invaid header for operation");
}

TEST(LazyFlagsEncodingsDeathTest, SixtyFourBitsHaveNoSizeCode)
{
    X86SizeType size = X86S_64;
    EXPECT_EXIT(X86LazyState::getHeaderFromSizeType(size), testing::ExitedWithCode(1),
                "Invaid size type for operation");
}

} // namespace
