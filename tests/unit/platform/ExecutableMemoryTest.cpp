// Generated code: written into mapped memory, flushed, and called through a descriptor.
#include "platform/ExecutableMemory.h"

#include <gtest/gtest.h>

// Words from the cross assembler.
extern "C" const uint32_t return42[], return42End[], addOne[], addOneEnd[], returnToc[],
    returnTocEnd[];
// Each routine runs from its own label to its End label, so the difference of the two symbols is
// its length in words: 2 for return42, its li and its blr. In .rodata the words are only data; the
// tests append them to mapped memory before calling them.
__asm__(".pushsection .rodata\n"
        ".balign 4\n"
        ".globl return42\nreturn42:\n li 3,42\n blr\n.globl return42End\nreturn42End:\n"
        ".globl addOne\naddOne:\n addi 3,3,1\n blr\n.globl addOneEnd\naddOneEnd:\n"
        ".globl returnToc\nreturnToc:\n mr 3,2\n blr\n.globl returnTocEnd\nreturnTocEnd:\n"
        ".popsection\n");

TEST(ExecutableMemory, GeneratedCodeReturns42ThroughADescriptor)
{
    ExecutableMemory code;
    ASSERT_TRUE(code.map(4096));
    EXPECT_GE((uint64_t)code.base(), 0x8000000000ull) << "below the top subject window";
    uint32_t* entry = code.append(return42, return42End - return42);
    ASSERT_NE(nullptr, entry);
    code.flush();
    // A function pointer here is the address of a descriptor, not of code, so the call goes
    // through &d and d must live as long as it is called.
    FunctionDescriptor d = ExecutableMemory::descriptorFor(entry);
    EXPECT_EQ(42, callableFrom<long (*)()>(&d)());
}

TEST(ExecutableMemory, ArgumentsAndTheTocReachGeneratedCode)
{
    ExecutableMemory code;
    ASSERT_TRUE(code.map(4096));
    uint32_t* add = code.append(addOne, addOneEnd - addOne);
    uint32_t* toc = code.append(returnToc, returnTocEnd - returnToc);
    code.flush();
    FunctionDescriptor addD = ExecutableMemory::descriptorFor(add);
    FunctionDescriptor tocD = ExecutableMemory::descriptorFor(toc);
    EXPECT_EQ(-41, callableFrom<long (*)(long)>(&addD)(-42));
    // returnToc copies r2 to r3, so the result is the TOC that the call took from the descriptor.
    EXPECT_EQ((long)currentToc(), callableFrom<long (*)()>(&tocD)());
}

TEST(ExecutableMemory, RewrittenCodeRunsAfterAFlush)
{
    ExecutableMemory code;
    ASSERT_TRUE(code.map(4096));
    uint32_t* entry = code.append(return42, return42End - return42);
    code.flush();
    FunctionDescriptor d = ExecutableMemory::descriptorFor(entry);
    ASSERT_EQ(42, callableFrom<long (*)()>(&d)());
    // Patch the immediate of "li r3,42" (low 16 bits) and flush only that word.
    entry[0] = (entry[0] & 0xFFFF0000u) | 7;
    // The end is exclusive, so this covers the one changed word. The call above has already run
    // the old word, which the instruction cache may still hold without this flush.
    flushInstructionCache(entry, entry + 1);
    EXPECT_EQ(7, callableFrom<long (*)()>(&d)());
}

TEST(ExecutableMemory, AppendRefusesWhatDoesNotFit)
{
    ExecutableMemory code;
    ASSERT_TRUE(code.map(16));
    // Sized by code.size() rather than by the 16 asked for, so the first append fills the area
    // exactly and one more word must be refused.
    std::vector<uint32_t> words(code.size() / 4, 0x60000000u);
    EXPECT_NE(nullptr, code.append(words.data(), words.size()));
    EXPECT_EQ(nullptr, code.append(words.data(), 1));
}
