// Shared set-up of the loader tests.
#include "LoaderTestSupport.h"

#include "fuse/Slinux-Sx86/RangeMemoryManager.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/common/ThreadManager.h"
#include "translationDataManager/common/TargetMemoryLayout.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

// Reads and writes whole files for the loader tests, decodes an ELF image's load segments without
// the loader, and supplies the thread context. LoaderTest::SetUp sets the consistency mode to 0,
// fetches the shared context and resets the region list, so regions from one test don't reach the
// next. The context and the thread manager stay alive until the process ends.
std::vector<uint8_t> readWholeFile(const std::string& path)
{
    std::vector<uint8_t> bytes;
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr)
        return bytes;
    uint8_t buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    fclose(f);
    return bytes;
}

void writeWholeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    if (!bytes.empty())
        fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

namespace {
// Goes from the highest byte down, so bytes 34 12 with width 2 give 0x1234. The caller must keep
// at + width within b.
uint32_t le(const std::vector<uint8_t>& b, size_t at, int width)
{
    uint32_t v = 0;
    for (int i = width - 1; i >= 0; i--)
        v = (v << 8) | b[at + i];
    return v;
}
}  // namespace

X86FileFacts readX86File(const std::vector<uint8_t>& b)
{
    X86FileFacts facts = {};
    facts.type = le(b, 0x10, 2);
    facts.entry = le(b, 0x18, 4);
    facts.phoff = le(b, 0x1c, 4);
    facts.phnum = le(b, 0x2c, 2);
    for (uint32_t i = 0; i < facts.phnum; i++) {
        size_t at = facts.phoff + i * 32;
        if (le(b, at, 4) != 1)
            continue;
        FileSegment s = {le(b, at + 4, 4), le(b, at + 8, 4), le(b, at + 16, 4),
                         le(b, at + 20, 4), le(b, at + 24, 4)};
        // Load entries that take no memory are dropped, so loads can be shorter than phnum.
        if (s.memsz != 0)
            facts.loads.push_back(s);
    }
    return facts;
}

ThreadContext* testThreadContext()
{
    static ThreadContext* context = nullptr;
    // The first call registers the context for its calling thread; later calls return the same
    // pointer.
    if (context == nullptr) {
        if (threadManager == nullptr)
            threadManager = new ThreadManager();
        context = new ThreadContext(false);
        context->tid = static_cast<uint32_t>(syscall(SYS_gettid));
        threadManager->setContextForCaller(context);
    }
    return context;
}

void LoaderTest::SetUp()
{
    memoryConsistencyMode = 0;
    thread = testThreadContext();
    RangeMemoryManager::reset();
}
