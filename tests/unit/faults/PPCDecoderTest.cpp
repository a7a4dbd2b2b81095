// The PowerPC decoder against the assembler's encodings.
#include "PpcSampleWords.h"

#include "targetInterpreter/PPCDecoder.h"
#include "targetInterpreter/PPCDecoderVisitor.h"

#include <gtest/gtest.h>

#include <set>
#include <string.h>
#include <string>

uint32_t ppcSampleWord(const char* text)
{
    for (unsigned k = 0; k < ppcSampleCount; ++k)
        if (strcmp(ppcSamples[k].text, text) == 0)
            return ppcSampleWords[k];
    ADD_FAILURE() << "no sample " << text;
    return 0;
}

namespace {

// Has an operation for every instruction; remembers which one was called.
class RecordingVisitor : public PPCDecoderVisitor {
public:
    virtual void decodeUnimplemented(PPCTargetInterpreterInstruction i) { note("Unimplemented", i); }
#define PPC_INSN(Name, mnemonic, primary, slot, fill) \
    void decode##Name(PPCTargetInterpreterInstruction i) { note(#Name, i); }
#include "targetInterpreter/PPCInstructionList.def"
#undef PPC_INSN

    void note(const char* operation, PPCTargetInterpreterInstruction i)
    {
        reached = operation;
        word = i.word;
        ++calls;
    }
    std::string reached;
    uint32_t word = 0;
    int calls = 0;
};

// Has only a few operations: the rest must reach decodeUnimplemented.
class SparseVisitor : public PPCDecoderVisitor {
public:
    virtual void decodeUnimplemented(PPCTargetInterpreterInstruction) { reached = "Unimplemented"; }
    void decodeLwz(PPCTargetInterpreterInstruction) { reached = "Lwz"; }
    void decodeAdd(PPCTargetInterpreterInstruction) { reached = "Add"; }
    std::string reached;
};

std::string decodeWith(RecordingVisitor& visitor, uint32_t word)
{
    PPCDecoder<RecordingVisitor> decoder(&visitor);
    visitor.calls = 0;
    EXPECT_EQ(decoder.decode({word}), 4u);
    EXPECT_EQ(visitor.calls, 1);
    EXPECT_EQ(visitor.word, word);
    return visitor.reached;
}

TEST(PPCDecoderTest, EveryAssembledInstructionReachesItsOperation)
{
    RecordingVisitor visitor;
    std::set<std::string> reached;
    for (unsigned k = 0; k < ppcSampleCount; ++k) {
        EXPECT_EQ(decodeWith(visitor, ppcSampleWords[k]), ppcSamples[k].operation)
            << ppcSamples[k].text << " 0x" << std::hex << ppcSampleWords[k];
        reached.insert(visitor.reached);
    }
    // Every one of the 233 operations is reached by some sample.
    reached.erase("Unimplemented");
    EXPECT_EQ(reached.size(), 233u);
}

TEST(PPCDecoderTest, WordsOutsideTheListReachDecodeUnimplemented)
{
    RecordingVisitor visitor;
    const uint32_t fre = ppcSampleWord("fre 1,2");
    const uint32_t cases[] = {
        0,                                  // primary opcode 0
        ppcSampleWord("ld 3,8(4)") | 3,     // opcode 58, low bits 3
        ppcSampleWord("std 3,8(4)") | 2,    // opcode 62, low bits 2
        ppcSampleWord("std 3,8(4)") | 3,    // opcode 62, low bits 3
        fre | (5u << 6),                    // fre with FRC not 0
        fre | (31u << 6),
        ppcSampleWord("add 3,4,5") ^ (266u << 1) ^ (267u << 1), // opcode 31, slot 267
        0x04000000,                         // unassigned primary opcodes
        0x14000000, 0x18000000, 0x24000000, 0x58000000, 0xe0000000, 0xe4000000,
        0xf0000000, 0xf4000000,
    };
    for (uint32_t word : cases)
        EXPECT_EQ(decodeWith(visitor, word), "Unimplemented") << std::hex << word;
}

TEST(PPCDecoderTest, OperandBitsInsideAnIndexDoNotChangeTheInstruction)
{
    RecordingVisitor visitor;
    struct Case {
        uint32_t word;
        const char* operation;
    } cases[] = {
        // The FRC field of opcode 59 lies outside its index.
        {ppcSampleWord("fadds 1,2,3") | (7u << 6), "Fadds"},
        {ppcSampleWord("fsqrts 1,2") | (31u << 6), "Fsqrts"},
        // The A forms of opcode 63 fill all 32 values of FRC.
        {ppcSampleWord("fsub 1,2,3") | (17u << 6), "Fsub"},
        {ppcSampleWord("fsel 1,2,3,4") | (31u << 6), "Fsel"},
        // The sh5 bit of the MD forms, and of sradi.
        {ppcSampleWord("rldic 3,4,5,6") | 2u, "Rldic"},
        // The OE bit of the XO forms.
        {ppcSampleWord("divw 3,4,5") | (1u << 10), "Divw"},
        {ppcSampleWord("mulld 3,4,5") | (1u << 10), "Mulldo"},
        {ppcSampleWord("divdu 3,4,5") | (1u << 10), "Divduo"},
        {ppcSampleWord("divd 3,4,5") | (1u << 10), "Divdo"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decodeWith(visitor, c.word), c.operation) << std::hex << c.word;
}

TEST(PPCDecoderTest, AVisitorWithoutAnOperationGetsDecodeUnimplemented)
{
    SparseVisitor visitor;
    PPCDecoder<SparseVisitor> decoder(&visitor);
    struct Case {
        const char* text;
        const char* operation;
    } cases[] = {{"lwz 3,8(4)", "Lwz"},         {"addo. 3,4,5", "Add"},
                 {"lwzu 3,8(4)", "Unimplemented"}, {"fadd 1,2,3", "Unimplemented"},
                 {"mulldo 3,4,5", "Unimplemented"}, {"sc", "Unimplemented"}};
    for (const Case& c : cases) {
        visitor.reached.clear();
        EXPECT_EQ(decoder.decode({ppcSampleWord(c.text)}), 4u);
        EXPECT_EQ(visitor.reached, c.operation) << c.text;
    }
}

TEST(PPCDecoderTest, EachVisitorClassHasTablesOf3192Entries)
{
    EXPECT_EQ(sizeof(PPCDecodeTables<RecordingVisitor>), 3192 * sizeof(void*));
    EXPECT_EQ(sizeof(PPCDecodeTables<SparseVisitor>), 3192 * sizeof(void*));
}

} // namespace
