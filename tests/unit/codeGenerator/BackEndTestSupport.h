// Shared helpers of the back end tests: assembler oracles, word buffers, runnable code.
#ifndef HELIART_TESTS_CODEGENERATOR_BACKENDTESTSUPPORT_H
#define HELIART_TESTS_CODEGENERATOR_BACKENDTESTSUPPORT_H

#include "codeGenerator/Tppc/BackEnd.h"
#include "translationDataManager/common/GenControllerRecord.h"
#include "translationDataManager/common/TranslationSettings.h"
#include "irConstructor/common/GenericExpressionInterface.h"
#include "platform/ExecutableMemory.h"

#include <gtest/gtest.h>

#include <vector>

// Declares name[] .. nameEnd[]: the words the cross assembler makes of `text`.
#define ASSEMBLER_ORACLE(name, text)                                                        \
    extern "C" const uint32_t name[], name##End[];                                          \
    __asm__(".pushsection .rodata\n.balign 4\n.globl " #name "\n" #name ":\n" text "\n"     \
            ".globl " #name "End\n" #name "End:\n.popsection\n")

#define ORACLE_WORDS(name) std::vector<uint32_t>(name, name##End)

// A back end writing into plain memory; the words can be read back.
class WordBufferFixture : public ::testing::Test {
protected:
    static constexpr size_t kWords = 4096;

    void SetUp() override
    {
        words_.assign(kWords, 0xDEADBEEFu);
        TargetAddress words = reinterpret_cast<TargetAddress>(words_.data());
        buffer_.init(words, words + kWords * 4);
        backEnd_.installCodeBuffer(&buffer_);
        genControllerRecord_ = GenControllerRecord();
        genControllerRecord = &genControllerRecord_;
        translationSettings.groupBlock = 0;
        translationSettings.volatilePartition = 0;
        translationSettings.fullBlownBbGeneration = 0;
        expressionBuilder.irContext = nullptr;
    }
    void TearDown() override { genControllerRecord = nullptr; }

    // The start of the buffer being written.
    TargetAddress base() { return buffer_.start(); }
    // The words emitted from `from` up to the cursor.
    std::vector<uint32_t> emittedSince(TargetAddress from)
    {
        const uint32_t* p = reinterpret_cast<const uint32_t*>(from);
        return std::vector<uint32_t>(p, reinterpret_cast<const uint32_t*>(backEnd_.getCurrentAddress()));
    }
    std::vector<uint32_t> emitted() { return emittedSince(base()); }
    uint32_t wordAt(TargetAddress a) { return loadBigEndianWord(a); }

    std::vector<uint32_t> words_;
    TargetCodeBuffer buffer_;
    BackEnd backEnd_;
    GenControllerRecord genControllerRecord_;
};

// Emits into executable memory and calls the result as a C function.
class GeneratedCodeFixture : public WordBufferFixture {
protected:
    void SetUp() override
    {
        WordBufferFixture::SetUp();
        ASSERT_TRUE(memory_.map(kCodeBytes));
        buffer_.init(codeBase(), codeBase() + kCodeBytes);
        backEnd_.installCodeBuffer(&buffer_);
    }

    TargetAddress codeBase() { return reinterpret_cast<TargetAddress>(memory_.base()); }
    // Flushes [entry, cursor) and returns a callable descriptor for entry.
    FunctionDescriptor finish(TargetAddress entry)
    {
        EXPECT_TRUE(buffer_.ok());
        backEnd_.flushTargetCode(entry, backEnd_.getCurrentAddress() - entry);
        return ExecutableMemory::descriptorFor(reinterpret_cast<const void*>(entry));
    }

    static constexpr size_t kCodeBytes = 1 << 20;
    ExecutableMemory memory_;
};

#endif
