// The block driver over real x86 code: blocks built at many start offsets of busybox's text
// (real instructions and the garbage between them) always end with one exit and never read
// outside the code.
#include "irConstructor/Sx86/FrontEndSwitches.h"
#include "irConstructor/Sx86/X86FrontEndNeighbours.h"
#include "irConstructor/Sx86/X86IRConstructor.h"
#include "irConstructor/Sx86/X86IRConstructorContext.h"
#include "irConstructor/Sx86/X86Operations.h"
#include "irConstructor/common/GenericExpressionInterface.h"
#include "translationDataManager/common/BasicBlock.h"
#include "X86DecoderTestSupport.h"

#include <gtest/gtest.h>

#include <elf.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The .text section of a 32-bit ELF file: its address and bytes (the file is little-endian).
bool readText(const char* path, uint32_t* address, std::vector<uint8_t>* bytes)
{
    FILE* f = fopen(path, "rb");
    if (!f)
        return false;
    std::vector<uint8_t> file;
    uint8_t buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
        file.insert(file.end(), buffer, buffer + n);
    fclose(f);
    auto u16 = [&](size_t at) { return uint32_t(file[at] | (file[at + 1] << 8)); };
    auto u32 = [&](size_t at) { return u16(at) | (u16(at + 2) << 16); };
    if (file.size() < sizeof(Elf32_Ehdr) || memcmp(file.data(), ELFMAG, SELFMAG) != 0)
        return false;
    uint32_t shoff = u32(offsetof(Elf32_Ehdr, e_shoff));
    uint32_t shentsize = u16(offsetof(Elf32_Ehdr, e_shentsize));
    uint32_t shnum = u16(offsetof(Elf32_Ehdr, e_shnum));
    uint32_t shstrndx = u16(offsetof(Elf32_Ehdr, e_shstrndx));
    // A file being rewritten meanwhile may be cut short: check every offset.
    if (shentsize < sizeof(Elf32_Shdr) || shstrndx >= shnum ||
        uint64_t(shoff) + uint64_t(shnum) * shentsize > file.size())
        return false;
    uint32_t strtab = u32(shoff + shstrndx * shentsize + offsetof(Elf32_Shdr, sh_offset));
    for (uint32_t i = 0; i < shnum; ++i) {
        size_t h = shoff + i * shentsize;
        uint64_t nameAt = uint64_t(strtab) + u32(h + offsetof(Elf32_Shdr, sh_name));
        if (nameAt + 6 > file.size())
            continue;
        const char* name = reinterpret_cast<const char*>(&file[nameAt]);
        if (strncmp(name, ".text", 6) != 0)
            continue;
        *address = u32(h + offsetof(Elf32_Shdr, sh_addr));
        uint32_t offset = u32(h + offsetof(Elf32_Shdr, sh_offset));
        uint32_t size = u32(h + offsetof(Elf32_Shdr, sh_size));
        if (uint64_t(offset) + size > file.size())
            return false;
        bytes->assign(file.begin() + offset, file.begin() + offset + size);
        return true;
    }
    return false;
}

class Directory : public IRBlockDirectory {
public:
    BasicBlock* findOrCreateBlock(uint32_t, uint64_t) override { return reinterpret_cast<BasicBlock*>(&token_); }
    BasicBlock* getFlushBlock() override { return reinterpret_cast<BasicBlock*>(&token_); }
    bool isTraced(BasicBlock*) override { return false; }
    bool endsInComputedBranch(BasicBlock*) override { return false; }
    void markComputedBranch(BasicBlock*) override {}
    void ensureLinkRecord(BasicBlock*, uint64_t) override {}

private:
    uint64_t token_ = 0;
};

class Services : public X86TranslationServices {
public:
    bool wantsSubjectCodeCopy() override { return true; }
    void storeSubjectCode(BasicBlock*, const X86CodeRecorder&) override { ++copies; }
    int copies = 0;
};

struct StressSetting {
    const char* name;
    uint64_t entryWord;
    bool optimiseRegisters;
    bool segmentLimitChecking;
};

class X86BlockStress : public ::testing::TestWithParam<StressSetting> {};

TEST_P(X86BlockStress, EveryStartInBusyboxTextEndsWithOneExit)
{
    const StressSetting& setting = GetParam();
    setFrontEndDefaultSwitchValues();
    FE_OPT_REGS = setting.optimiseRegisters;
    FE_ENABLE_SEGMENT_LIMIT_CHECKING = setting.segmentLimitChecking;
    uint32_t textAddress = 0;
    std::vector<uint8_t> text;
    if (!readText(HELIART_SUBJECT_WORLD_DIR "/bin/busybox", &textAddress, &text))
        GTEST_SKIP() << "busybox is not there (run scripts/setup)";
    const size_t span = std::min<size_t>(text.size(), 12000);
    ArrayCodeReader reader(textAddress, std::vector<uint8_t>(text.begin(), text.begin() + span));
    Directory directory;
    Services services;
    X86OperationTable host;
    // The x87 and MMX operations are not built yet and end the process when reached; this test
    // is about the driver, so they build nothing here.
    for (unsigned id = 0; id < 256; ++id)
        if (isX87OrMmxInstructionId(id))
            host.slots[id] = [](X86IRConstructor&, X86Instruction&, X86FlagManagement*) {};
    BasicBlock block{};
    size_t faults = 0;
    for (size_t offset = 0; offset < span; ++offset) {
        IRContext ir;
        ir.blockDirectory = &directory;
        expressionBuilder.irContext = &ir;
        X86IRConstructorContext context;
        X86IRConstructor constructor(&context, &host, &services, &reader);
        uint32_t start = textAddress + uint32_t(offset);
        block.stateWord = setting.entryWord;
        context.buildBlock(nullptr, &block, start, &ir, nullptr);
        ASSERT_NE(ir.currentExit, nullptr) << std::hex << start;
        ASSERT_GE(constructor.instructionCount, 1u) << std::hex << start;
        ASSERT_LE(constructor.instructionCount, 200u);
        // Decoding stays inside the code: the last instruction ends within it, or faulted there,
        // or is a jump target outside it that the block was extended to and could not read.
        const X86Instruction& last = constructor.instruction;
        uint32_t end = last.address + last.length;
        bool targetOutside = last.decodeFault == X86F_UNREADABLE &&
                             (last.address < textAddress || last.address >= textAddress + span);
        if (!targetOutside) {
            ASSERT_LE(end, textAddress + span) << std::hex << start;
        }
        if (constructor.plantedFault != X86R_NONE)
            ++faults;
        expressionBuilder.irContext = nullptr;
    }
    EXPECT_EQ(services.copies, int(span));
    printf("%s: %zu blocks, %zu end in a fault\n", setting.name, span, faults);
    setFrontEndDefaultSwitchValues();
}

INSTANTIATE_TEST_SUITE_P(
    Settings, X86BlockStress,
    ::testing::Values(StressSetting{"defaults", 0, false, false},
                      // 16-bit operands and addresses by default, every segment base possibly set
                      StressSetting{"16-bit", (1ull << 1) | (15ull << 46), true, false},
                      StressSetting{"limit checking", 0, false, true}),
    [](const ::testing::TestParamInfo<StressSetting>& info) { return std::to_string(info.index); });

} // namespace
