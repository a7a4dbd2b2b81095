// Shared set-up of the loader tests: a thread context for the caller, an empty region list, and
// an independent reading of an x86 file's loadable segments to compare subject memory with.
#ifndef HELIART_TESTS_UNIT_FUSELOADER_LOADERTESTSUPPORT_H
#define HELIART_TESTS_UNIT_FUSELOADER_LOADERTESTSUPPORT_H

#include <gtest/gtest.h>

#include <stdint.h>
#include <string>
#include <vector>

class ThreadContext;

struct FileSegment {
    uint32_t offset;
    uint32_t vaddr;
    uint32_t filesz;
    uint32_t memsz;
    uint32_t flags;
};

struct X86FileFacts {
    uint16_t type;
    uint32_t entry;
    uint32_t phoff;
    uint16_t phnum;
    std::vector<FileSegment> loads;
};

std::vector<uint8_t> readWholeFile(const std::string& path);
void writeWholeFile(const std::string& path, const std::vector<uint8_t>& bytes);
// Reads a 32-bit little-endian ELF file's header and PT_LOAD entries without the code under test.
X86FileFacts readX86File(const std::vector<uint8_t>& bytes);

// The caller's context (registered with a thread manager made once per process).
ThreadContext* testThreadContext();

class LoaderTest : public ::testing::Test {
protected:
    void SetUp() override;
    ThreadContext* thread = nullptr;
};

#endif
