// memset must clear every byte, whatever block size dcbz has on this processor.
#include "platform/CacheBlockSize.h"

#include <gtest/gtest.h>
#include <string.h>

namespace {

// Through a pointer, so that the compiler cannot inline or fold the calls.
void* (*volatile libraryMemset)(void*, int, size_t) = memset;

} // namespace

TEST(CacheBlockSize, LibraryStepsByWhatDcbzReallyClears)
{
    size_t real = CacheBlockSize::probeDcbzSize();
    EXPECT_GE(real, 16u);
    EXPECT_EQ(0u, real & (real - 1)) << "not a power of two: " << real;
    EXPECT_EQ(real, CacheBlockSize::libraryLineSize());
}

TEST(CacheBlockSize, MemsetClearsEveryByteAndNothingElse)
{
    static unsigned char area[8192];
    int failures = 0;
    for (size_t offset = 0; offset < 64; offset += 4) {
        for (size_t length = 0; length < 2100; length += 7) {
            memset(area, 0xAA, sizeof area);
            libraryMemset(area + offset, 0, length);
            for (size_t i = 0; i < sizeof area; ++i) {
                bool inside = i >= offset && i < offset + length;
                if (area[i] != (inside ? 0 : 0xAA)) {
                    ++failures;
                    break;
                }
            }
        }
    }
    EXPECT_EQ(0, failures);
}

TEST(CacheBlockSize, CallocOfReusedHeapMemoryIsZero)
{
    // calloc clears reused chunks with the library's memset, so it depends on the same fix.
    const size_t kCount = 64;
    const size_t kSize = 30 * 1024;
    for (int round = 0; round < 3; ++round) {
        void* blocks[kCount];
        for (size_t i = 0; i < kCount; ++i) {
            blocks[i] = malloc(kSize);
            ASSERT_NE(nullptr, blocks[i]);
            memset(blocks[i], 0x5A, kSize);
        }
        for (size_t i = 0; i < kCount; ++i)
            free(blocks[i]);
        size_t nonZero = 0;
        for (size_t i = 0; i < kCount; ++i) {
            unsigned char* p = (unsigned char*)calloc(1, kSize);
            ASSERT_NE(nullptr, p);
            for (size_t j = 0; j < kSize; ++j)
                nonZero += p[j] != 0;
            blocks[i] = p;
        }
        for (size_t i = 0; i < kCount; ++i)
            free(blocks[i]);
        EXPECT_EQ(0u, nonZero) << "round " << round;
    }
}
