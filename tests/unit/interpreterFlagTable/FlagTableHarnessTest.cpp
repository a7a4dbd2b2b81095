// The flag table: a static i686 program with one function per case is loaded with the ELF
// loader, each case function is interpreted from its entry to a sentinel return address, and
// the buffer it filled is printed as the program itself prints it under qemu-i386. The two
// outputs must agree, in each interpreter mode.
#include "fuse/Slinux-Sx86/ELFFileLoader.h"
#include "fuse/Slinux-Sx86/RangeMemoryManager.h"
#include "fuse/Slinux-Sx86/SubjectLayout.h"
#include "errorManager/tamber/ErrorManagerSwitches.h"
#include "interpreter/Sx86/X86Interpreter.h"
#include "interpreter/common/InterpreterSwitches.h"
#include "irConstructor/Sx86/X86DataManagement.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "subjectMachineStateManager/common/SwapMode.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/common/ThreadManager.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "translationDataManager/common/BasicBlock.h"
#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"
#include "translationDataManager/common/SubjectCodeManager.h"
#include "translationDataManager/common/TranslationDataSwitches.h"

#include <gtest/gtest.h>

#include <setjmp.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The environment loads the program once, reads the bounds of its case table and its output buffer
// into program, and maps a stack that also holds the sentinel. For each mode the fixture sets the
// global switches and builds a fresh interpreter. The test walks the table and hands each record
// to runCase, which lays out a call frame, interprets until the sentinel and turns the buffer into
// text. A subject signal leaves the interpreter through raiseJump and becomes a line of text too,
// so the other cases still run. The lines are compared with the reference by position.
constexpr uint32_t kStackBase = 0x5F000000;
constexpr uint32_t kStackSize = 0x10000;
// The return address of every case holds ARPL AX, AX: the interpreter leaves it to translated
// code, so interpretation stops right there (HLT would raise SIGSEGV, as x86 Linux does).
constexpr uint32_t kSentinel = kStackBase + 0x10;
constexpr uint8_t kArplAxAx[] = {0x63, 0xC0};

sigjmp_buf raiseJump;
siginfo_t raisedInfo;

class RecordingMechanism : public ExceptionMechanism {
public:
    void handleSignal(ThreadContext*, siginfo_t*, ExceptionState*) override {}
    void deliverHostSignal(siginfo_t*, ExceptionState*, ThreadContext*) override {}
    int deliverSignal(siginfo_t*, ExceptionState*, ThreadContext*) override { return 0; }
    void restartRunLoop(ThreadContext*, SubjectExecutionState) override {}
    void handleInterrupt(SubjectExecutionState, ThreadContext*) override {}
    // The info is copied first because the jump abandons the interpreter's frames, where the
    // pointed-to object may live. Control never returns to the caller: it resumes at sigsetjmp in
    // runCase, which then sees 1.
    void raiseSubjectSignal(ThreadContext*, siginfo_t* info, SubjectExecutionState) override
    {
        raisedInfo = *info;
        siglongjmp(raiseJump, 1);
    }
};

// Works at any alignment and host byte order. The casts before the shifts keep a top byte of 0x80
// or more out of the sign bit of int; bytes 78 56 34 12 give 0x12345678.
uint32_t littleEndian32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t littleEndian16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

// Subject addresses double as host addresses, so the image and the stack must be mapped at the
// very addresses the program uses.
const uint8_t* subject(uint32_t address)
{
    return reinterpret_cast<const uint8_t*>(uintptr_t(address));
}

std::vector<uint8_t> readFile(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector, for which symbolValue returns 0 and
    // SetUp's assertions fail.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The value of a symbol from the file's own symbol table; 0 when it has none of that name.
uint32_t symbolValue(const std::vector<uint8_t>& elf, const char* name)
{
    if (elf.size() < 52)
        return 0;
    uint32_t shoff = littleEndian32(&elf[0x20]);
    uint16_t shentsize = littleEndian16(&elf[0x2E]), shnum = littleEndian16(&elf[0x30]);
    for (uint16_t i = 0; i < shnum; ++i) {
        const uint8_t* sh = &elf[shoff + i * shentsize];
        if (littleEndian32(sh + 4) != 2) // SHT_SYMTAB
            continue;
        uint32_t symbols = littleEndian32(sh + 16), size = littleEndian32(sh + 20);
        const uint8_t* strtabHeader = &elf[shoff + littleEndian32(sh + 24) * shentsize];
        uint32_t strings = littleEndian32(strtabHeader + 16);
        // Entries are 16 bytes, with the name's string offset first and the value at byte 4; a
        // shorter tail is ignored.
        for (uint32_t at = symbols; at + 16 <= symbols + size; at += 16) {
            const char* symbolName =
                reinterpret_cast<const char*>(&elf[strings + littleEndian32(&elf[at])]);
            if (strcmp(symbolName, name) == 0)
                return littleEndian32(&elf[at + 4]);
        }
    }
    return 0;
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

struct Program {
    uint32_t casesBegin = 0, casesEnd = 0, buffer = 0;
    // Set as the last step of the environment's SetUp, so an assertion that fails on the way
    // leaves it false and each test stops at once.
    bool loaded = false;
};

Program program;

class FlagTableEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        LOGFILE_STREAM = LOG_TO_STDERR;
        MAP_MSC_REGIONS_ON_DEMAND = true;
        if (!threadManager)
            threadManager = new ThreadManager();
        if (!subjectCodeManager)
            subjectCodeManager = new SinglePartitionCodeManager();
        exceptionMechanism = new RecordingMechanism();
        threadManager->getCurrentContext(true);
        RangeMemoryManager::reset();
        memoryConsistencyMode = 0;

        ELFFileLoader loader(SubjectLayout::kPreferredLoadBase);
        ASSERT_TRUE(loader.loadFromPath(HELIART_FLAG_TABLE_PROGRAM));
        std::vector<uint8_t> elf = readFile(HELIART_FLAG_TABLE_PROGRAM);
        uint32_t begin = symbolValue(elf, "flagCasesBegin");
        uint32_t end = symbolValue(elf, "flagCasesEnd");
        program.buffer = symbolValue(elf, "flagOut");
        ASSERT_NE(begin, 0u);
        ASSERT_NE(end, 0u);
        ASSERT_NE(program.buffer, 0u);
        // The two symbols are variables that hold the table's bounds, so their contents are read
        // from the loaded image; this has to follow loadFromPath. flagOut is itself the buffer, so
        // its address is used as it is.
        program.casesBegin = littleEndian32(subject(begin));
        program.casesEnd = littleEndian32(subject(end));

        void* want = reinterpret_cast<void*>(uintptr_t(kStackBase));
        // MAP_FIXED_NOREPLACE fails instead of replacing a mapping already there; comparing the
        // result also catches a kernel that ignores the flag and picks another address.
        void* got = mmap(want, kStackSize, PROT_READ | PROT_WRITE | PROT_EXEC,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        ASSERT_EQ(want, got);
        memcpy(static_cast<uint8_t*>(want) + (kSentinel - kStackBase), kArplAxAx,
               sizeof kArplAxAx);
        // Range 0 of the page tables: mode 3 finds image and stack at their own addresses.
        uint32_t imageStart = loader.getLoadBase() & ~0xFFFu;
        MultiRangePosixMemoryMapper::clearAndUpdatePageMapRegion(
            nullptr, imageStart, ((loader.imageEnd + 0xFFF) & ~0xFFFu) - imageStart,
            PROT_READ | PROT_WRITE | PROT_EXEC, 0);
        MultiRangePosixMemoryMapper::clearAndUpdatePageMapRegion(
            nullptr, kStackBase, kStackSize, PROT_READ | PROT_WRITE | PROT_EXEC, 0);
        program.loaded = true;
    }
};

::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new FlagTableEnvironment);

struct Mode {
    const char* name;
    bool turbo;
    uint32_t consistency;
};

class FlagTable : public ::testing::TestWithParam<Mode> {
protected:
    void SetUp() override
    {
        // On failure the test body is skipped but TearDown still runs; the interpreter pointer is
        // then null, which delete accepts.
        ASSERT_TRUE(program.loaded);
        thread = threadManager->getCurrentContext(true);
        swapMode = SWAP_MODE_HOST_ORDER;
        memoryConsistencyMode = GetParam().consistency;
        X86_INTERPRETER_TURBO = GetParam().turbo;
        INTERPRET_ONLY = false;
        TRANSLATION_THRESHOLD = 1 << 30; // case loops must never stop for translation
        GenericSubjectInterpreter::resetExecutionCounts();
        in = new X86Interpreter(thread);
    }

    void TearDown() override
    {
        delete in;
        memoryConsistencyMode = 0;
        X86_INTERPRETER_TURBO = false;
    }

    void set(RegisterID r, uint32_t v) { X86DataManagement::setRegister(thread, r, v); }

    uint32_t get(RegisterID r)
    {
        uint64_t none = 0;
        return X86DataManagement::getRegisterFromFlagsWord(thread, &none, false, r, 0);
    }

    // Interprets one case function with the buffer as its argument; the buffer's lines, or an
    // explanation of where interpretation stopped.
    std::string runCase(const char* name, uint32_t entry)
    {
        // Clearing the whole buffer and the register block keeps one case's leftovers from showing
        // up in the next one's output.
        memset(reinterpret_cast<void*>(uintptr_t(program.buffer)), 0, 4 * 2048);
        memset(thread->registerBlock, 0, 38 * sizeof(uint32_t));
        // The stack pointer starts at 0x5F00FFC0. The C calling convention wants the return
        // address there and the first argument 4 bytes above.
        uint32_t esp = kStackBase + kStackSize - 64;
        uint8_t* frame = reinterpret_cast<uint8_t*>(uintptr_t(esp));
        const uint32_t words[2] = {kSentinel, program.buffer};
        for (unsigned w = 0; w < 2; ++w)
            for (unsigned b = 0; b < 4; ++b)
                frame[4 * w + b] = uint8_t(words[w] >> (8 * b));
        set(REG_ESP, esp);
        set(REG_EBP, 0x13579BDF);
        set(REG_EAX, 0xDEADBEEF);
        set(REG_CS, 0x23);
        set(REG_SS, 0x2B);
        set(REG_DS, 0x2B);
        set(REG_ES, 0x2B);
        // The direct call returns 0 and falls through; only a raised signal comes back with 1 and
        // ends this case.
        if (sigsetjmp(raiseJump, 1) != 0) {
            char text[160];
            // The low byte of si_signo is printed as the signal and the top byte as the trap:
            // 0x0E00000B gives signal 11, trap 14.
            snprintf(text, sizeof text, "%s: subject signal %d (trap %d) code %d at 0x%x\n", name,
                     raisedInfo.si_signo & 0xFF, raisedInfo.si_signo >> 24, raisedInfo.si_code,
                     unsigned(in->origPC));
            return text;
        }
        uint64_t tag = 0;
        BasicBlock* stop = in->interpretBlock(entry, &tag);
        uint32_t at = uint32_t(stop->subjectAddress);
        if (at != kSentinel) {
            char text[160];
            const uint8_t* bytes = subject(at);
            snprintf(text, sizeof text,
                     "%s: interpretation stopped at 0x%x (%02x %02x %02x %02x), status %u\n",
                     name, at, bytes[0], bytes[1], bytes[2], bytes[3], unsigned(in->status));
            return text;
        }
        std::string out;
        // EAX is the number of 32-bit words the case wrote. The limit below matches the 2048 words
        // cleared above and keeps the reads inside the buffer.
        uint32_t n = get(REG_EAX);
        if (n > 2048)
            return std::string(name) + ": returned a count past the buffer\n";
        const uint8_t* buffer = subject(program.buffer);
        for (uint32_t k = 0; k < n; k += 8) {
            char line[160];
            int used = snprintf(line, sizeof line, "%s %u:", name, unsigned(k / 8));
            for (uint32_t i = k; i < n && i < k + 8; ++i)
                used += snprintf(line + used, sizeof line - used, " %08x",
                                 unsigned(littleEndian32(buffer + 4 * i)));
            out += line;
            out += "\n";
        }
        return out;
    }

    ThreadContext* thread = nullptr;
    X86Interpreter* in = nullptr;
};

TEST_P(FlagTable, EveryCaseMatchesTheReferenceRun)
{
    std::ifstream expectedFile(HELIART_FLAG_TABLE_EXPECTED);
    std::stringstream expectedText;
    expectedText << expectedFile.rdbuf();
    std::vector<std::string> expected = linesOf(expectedText.str());
    ASSERT_FALSE(expected.empty()) << "no reference output in " << HELIART_FLAG_TABLE_EXPECTED;

    std::string output;
    unsigned cases = 0;
    // A record is two 32-bit words, the address of the name and then the entry point. The loop
    // ends on equality, so the bounds must lie a multiple of 8 apart.
    for (uint32_t record = program.casesBegin; record != program.casesEnd; record += 8, ++cases) {
        const char* name = reinterpret_cast<const char*>(subject(littleEndian32(subject(record))));
        output += runCase(name, littleEndian32(subject(record + 4)));
    }
    std::vector<std::string> got = linesOf(output);
    EXPECT_GT(cases, 0u);
    unsigned reported = 0;
    // Runs to the longer list, so missing and extra lines count too. Matching is by position: one
    // line too many shifts all that follow.
    for (size_t i = 0; i < expected.size() || i < got.size(); ++i) {
        const std::string want = i < expected.size() ? expected[i] : "(nothing)";
        const std::string have = i < got.size() ? got[i] : "(nothing)";
        // The count rises on each mismatch, but only the first 25 are printed.
        if (want != have && reported++ < 25)
            ADD_FAILURE() << "line " << i + 1 << "\n  reference:   " << want
                          << "\n  interpreted: " << have;
    }
    EXPECT_EQ(reported, 0u) << "lines differing from the reference run, of " << expected.size();
}

INSTANTIATE_TEST_SUITE_P(Modes, FlagTable,
                         ::testing::Values(Mode{"FastPath", true, 0}, Mode{"FullDecode", false, 0},
                                           Mode{"ConsistencyMode3", true, 3}),
                         [](const ::testing::TestParamInfo<Mode>& info) {
                             // The name becomes the test's suffix, so it must be unique and made
                             // of letters, digits or underscores.
                             return std::string(info.param.name);
                         });

} // namespace
