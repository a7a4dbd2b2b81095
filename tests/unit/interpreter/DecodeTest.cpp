// Decoding: prefixes, escapes, ModRM/SIB forms, x87 register forms, the code-word cache and
// the table of instruction ids the interpreter carries out.
#include "InterpreterTestSupport.h"
#include "RunLoopSeam.h"
#include "Snippets.h"

#include "irConstructor/Sx86/X86DecodeIds.h"
#include "irConstructor/Sx86/X86DecodeTables.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "subjectMachineStateManager/common/SwapMode.h"

#include <set>

namespace {

class Decode : public InterpreterTest {};

TEST_F(Decode, RepeatedOperandSizePrefixMakesOneSixteenBitMove)
{
    set(REG_EAX, 0x1111ABCD);
    set(REG_ECX, 0x22220000);
    ASSERT_TRUE(runOne(kCodeBase + kSnippet_doubleOperandSize));
    EXPECT_EQ(in->status, 0u);
    EXPECT_EQ(get(REG_ECX), 0x2222ABCDu);
    EXPECT_EQ(in->pc, kCodeBase + kSnippet_doubleOperandSize + 4);
}

// The address-size prefix makes the ModRM sum 16 bits wide (zero-extended into a 32-bit LEA)
// and JCXZ test CX alone.
TEST_F(Decode, AddressSizePrefixAddressesWithSixteenBits)
{
    set(REG_EBX, 0x12348001);
    set(REG_ESI, 0x5678F00F);
    ASSERT_TRUE(runOne(kCodeBase + kSnippet_addressSize16));
    EXPECT_EQ(in->status, 0u);
    EXPECT_EQ(get(REG_EAX), 0x7020u);
    EXPECT_EQ(in->pc, kCodeBase + kSnippet_addressSize16Jcxz);
    set(REG_ECX, 0x10000);
    ASSERT_TRUE(runOne(kCodeBase + kSnippet_addressSize16Jcxz));
    EXPECT_EQ(in->status, 0u);
    EXPECT_EQ(in->pc, kCodeBase + kSnippet_addressSize16) << "CX is zero";
    set(REG_ECX, 0x1);
    ASSERT_TRUE(runOne(kCodeBase + kSnippet_addressSize16Jcxz));
    EXPECT_EQ(in->pc, kCodeBase + kSnippet_addressSize16Jcxz + 3);
}

TEST_F(Decode, ConflictingPrefixesAreLeftToTranslation)
{
    set(REG_EAX, 0x1234);
    uint64_t tag = 0;
    BasicBlock* next = nullptr;
    ASSERT_TRUE(interpret(kCodeBase + kSnippet_repRepMovsb, &tag, &next));
    EXPECT_EQ(in->status, uint32_t(INTERPRETER_CANNOT_INTERPRET));
    EXPECT_EQ(subjectAddressOf(next), kCodeBase + kSnippet_repRepMovsb) << "from the first prefix";
    EXPECT_EQ(get(REG_EAX), 0x1234u);
    EXPECT_EQ(get(REG_ECX), 0u);
}

TEST_F(Decode, AnInstructionLongerThanFifteenBytesIsAGeneralProtectionFault)
{
    // Fourteen operand-size prefixes and a two-byte move: sixteen bytes.
    raisedSignal = RaisedSignal();
    set(REG_EAX, 0x1234);
    uint64_t tag = 0;
    BasicBlock* next = nullptr;
    EXPECT_FALSE(interpret(kCodeBase + kSnippet_fifteenPrefixes, &tag, &next));
    EXPECT_EQ(raisedSignal.count, 1);
    EXPECT_EQ(raisedSignal.signo, (13 << 24) | SIGSEGV) << "#GP";
    EXPECT_EQ(raisedSignal.code, SI_KERNEL);
    EXPECT_EQ(raisedSignal.address, 0u);
    EXPECT_EQ(raisedSignal.stateAddress, kCodeBase + kSnippet_fifteenPrefixes);
    EXPECT_EQ(get(REG_ECX), 0u) << "nothing moved";
}

TEST_F(Decode, StackAndBareDisplacementAndOverriddenSegment)
{
    struct Case {
        const char* what;
        uint32_t offset;
        uint32_t expectedSegment;
    } cases[] = {
        {"[esp] uses SS", kSnippet_loadFromStackTop, REG_SS},
        {"SIB without base or index uses DS", kSnippet_loadNoBaseNoIndex, REG_DS},
        {"ES override beats the EBP base", kSnippet_loadEsEbp, REG_ES},
        {"[ebp] uses SS", kSnippet_loadEbpBase, REG_SS},
        {"SIB with an EBP base and mod 1 uses SS", kSnippet_loadSibEbpBase, REG_SS},
    };
    const uint8_t value[4] = {0x78, 0x56, 0x34, 0x12};
    memcpy(data(kDataBase + 0x10), value, 4);
    set(REG_ESP, kDataBase + 0x10);
    set(REG_EBP, kDataBase + 0x10);
    set(REG_ECX, 0);
    for (const Case& c : cases) {
        set(REG_EAX, 0);
        ASSERT_TRUE(runOne(kCodeBase + c.offset)) << c.what;
        EXPECT_EQ(in->segment, c.expectedSegment) << c.what;
        EXPECT_EQ(get(REG_EAX), 0x12345678u) << c.what;
    }
}

// REPNE or REP with LOCK, in either order, are the lock-elision hints: the locked instruction
// runs. LOCK before a string instruction is still #UD.
TEST_F(Decode, LockElisionHintsRunTheLockedInstruction)
{
    const uint8_t start[4] = {1, 0, 0, 0};
    memcpy(data(kDataBase + 0x20), start, 4);
    set(REG_EBX, kDataBase + 0x20);
    set(REG_EAX, 5);
    ASSERT_TRUE(runOne(kCodeBase + kSnippet_elisionHintsLockAdd));
    EXPECT_EQ(in->status, 0u);
    ASSERT_TRUE(runOne(in->pc));
    EXPECT_EQ(in->status, 0u);
    EXPECT_EQ(data(kDataBase + 0x20)[0], 11);
    EXPECT_EQ(in->pc, kCodeBase + kSnippet_elisionHintsLockAdd + 8);
}

TEST_F(Decode, LockBeforeRepeatedStringIsIllegal)
{
    EXPECT_FALSE(runOne(kCodeBase + kSnippet_lockRep));
    EXPECT_EQ(raisedSignal.signo, (6 << 24) | SIGILL);
    EXPECT_EQ(raisedSignal.address, kCodeBase + kSnippet_lockRep);
}

// The interpreter decodes MMX itself, so it refuses what x86 without SSE2 refuses.
TEST_F(Decode, MmxOpcodesUnderSse2PrefixesAndImmediateShiftsOfMemoryAreIllegal)
{
    for (uint32_t snippet : {kSnippet_paddbUnderOperandSize, kSnippet_movqUnderRepeat,
                             kSnippet_immediateShiftOfMemory}) {
        raisedSignal = {};
        set(REG_EAX, kDataBase);
        EXPECT_FALSE(runOne(kCodeBase + snippet)) << snippet;
        EXPECT_EQ(raisedSignal.signo, (6 << 24) | SIGILL) << snippet;
        EXPECT_EQ(raisedSignal.address, kCodeBase + snippet) << snippet;
    }
}

// A packed add of word lanes, wrapping, then EMMS: every x87 register empty, no integer
// shadows, TOP where it was.
TEST_F(Decode, PackedAddThenEmmsEmptiesTheTagsAndKeepsTop)
{
    storeRegisterSlotPair(thread->registerBlock, mmxRegisterId(0), 0x7FFF000100020003ull);
    storeRegisterSlotPair(thread->registerBlock, mmxRegisterId(1), 0x0001FFFF00100020ull);
    in->tag = (0xC0ull << 24) | (0x40ull << 8) | (6ull << 43);
    ASSERT_TRUE(runOne(kCodeBase + kSnippet_paddwThenEmms));
    EXPECT_EQ(loadRegisterSlotPair(thread->registerBlock, mmxRegisterId(0)), 0x8000000000120023ull);
    EXPECT_EQ(in->tag & (0xFFull << 24), 0xC0ull << 24) << "MMX leaves the tags alone";
    ASSERT_TRUE(runOne(in->pc));
    EXPECT_EQ(in->tag & ((0xFFull << 24) | (0xFFull << 8)), 0u);
    EXPECT_EQ((in->tag >> 43) & 7, 6u);
    EXPECT_EQ(get(REG_FPTAG), 0xFFFFu);
}

TEST_F(Decode, SegmentRegisterSixRaisesIllegalInstructionAtTheInstruction)
{
    EXPECT_FALSE(runOne(kCodeBase + kSnippet_movToSegment6));
    EXPECT_EQ(raisedSignal.signo, (6 << 24) | SIGILL);
    EXPECT_EQ(raisedSignal.code, ILL_ILLOPN);
    EXPECT_EQ(raisedSignal.address, kCodeBase + kSnippet_movToSegment6);
    EXPECT_EQ(raisedSignal.stateAddress, kCodeBase + kSnippet_movToSegment6);
}

TEST_F(Decode, X87RegisterFormsTakeTheirOperandOrderFromTheRecord)
{
    struct Case {
        uint32_t offset;
        uint8_t first, second;
    } cases[] = {{kSnippet_fldSt1, 0, 1}, {kSnippet_faddSt1St0, 1, 0}};
    for (const Case& c : cases) {
        in->tag = 3ull << 43; // TOP 3; the instructions run and may move it
        runOne(kCodeBase + c.offset);
        EXPECT_EQ(in->stIndex[0], c.first);
        EXPECT_EQ(in->stIndex[1], c.second);
        EXPECT_EQ(in->operands[0].kind, uint32_t(OPERAND_REGISTER));
        EXPECT_EQ(in->operands[0].value, uint32_t(x87RegisterId((3 + c.first) & 7)));
        EXPECT_EQ(in->operands[1].value, uint32_t(x87RegisterId((3 + c.second) & 7)));
        EXPECT_EQ(in->operands[1].size, 52);
    }
}

TEST_F(Decode, ImmediateStraddlingTwoCodeWords)
{
    const uint32_t at = kCodeBase + kSnippet_straddlingImmediate;
    ASSERT_EQ(at & 7, 6u) << "the immediate starts in the last byte of a code word";
    ASSERT_TRUE(runOne(at));
    EXPECT_EQ(get(REG_EAX), 0x12345678u);
    EXPECT_EQ(in->codeWordCount, 2u);
}

// The first code word is cached as something else: when the second word is read, the re-read
// of the first shows the change and the instruction restarts at its own address.
TEST_F(Decode, CodeChangedBetweenFetchesRestartsTheInstruction)
{
    static X86Interpreter* interpreter;
    static int bodies;
    static uint32_t restartAddress;
    interpreter = in;
    bodies = 0;
    runLoopStandInBody = [](RunLoopResumePoint* resume, ThreadContext*) {
        if (++bodies > 1) {
            restartAddress = resume->subjectAddress;
            leaveRunLoop(resume);
        }
        X86Interpreter& i = *interpreter;
        i.pc = i.origPC = kCodeBase + kSnippet_eightNops + 8;
        i.codeBase = kCodeBase + kSnippet_eightNops;
        i.codeWords[0] = 0x0123456789ABCDEFull; // stale copy of the word before
        i.codeWordCount = 1;
        i.origPC = i.codeBase + 7;
        i.fetchByte();
    };
    runLoop(&thread->resumePoint, thread);
    runLoopStandInBody = nullptr;
    EXPECT_EQ(bodies, 2);
    EXPECT_EQ(restartAddress, kCodeBase + kSnippet_eightNops + 7);
}

TEST_F(Decode, ScaledIndexWithDisplacement)
{
    set(REG_EBX, kDataBase);
    set(REG_ECX, 2);
    const uint8_t value[4] = {0xEF, 0xBE, 0xAD, 0xDE};
    memcpy(data(kDataBase + 0x10), value, 4);
    ASSERT_TRUE(runOne(kCodeBase + kSnippet_movSibScaled));
    EXPECT_EQ(get(REG_EAX), 0xDEADBEEFu);
    EXPECT_EQ(in->segment, uint32_t(REG_DS));
}

// Every instruction id that decoding can produce, and whether this interpreter carries it out;
// the list changes only together with the execution table.
TEST(DecodeTableIds, EveryIdTheTablesYieldAndWhetherItExecutes)
{
    std::set<unsigned> ids;
    for (int i = 0; i < kX87RegisterBase; ++i)
        ids.insert(oneByteOpcodeTable[i].instructionId);
    for (int i = kX87RegisterBase; i < kX86DecodeRecordCount; ++i)
        ids.insert(asX87RegisterForm(oneByteOpcodeTable[i]).instructionId);
    std::set<unsigned> executed = {
        X86I_EMPTY, X86I_SEGMENT_PREFIX_FAULT, X86I_POP_SEGMENT, X86I_BSWAP, X86I_BIT_SCAN,
        X86I_XCHG, X86I_XADD, X86I_CMPXCHG, X86I_CMPXCHG8B, X86I_CMOVCC, X86I_SHL, X86I_SHR,
        X86I_SAR, X86I_ROL, X86I_ROR, X86I_RCL, X86I_RCR, X86I_SHLD, X86I_SHRD, X86I_BIT_TEST,
        X86I_STRING,
        X86I_LEA, X86I_SETCC, X86I_MOV, X86I_CDQ, X86I_CWDE, X86I_IMUL_TWO, X86I_IMUL_THREE,
        X86I_CLD_STD, X86I_RDTSC, X86I_CPUID, X86I_MOV_TO_SEGMENT, X86I_LAR, X86I_LSL, X86I_VERR,
        X86I_VERW, X86I_SGDT, X86I_SIDT, X86I_STORE_SYSTEM_WORD, X86I_LOAD_FAR_POINTER,
        // arithmetic and flags; control transfer, the stack and traps
        X86I_FLAG_ONLY, X86I_NOT_NEG, X86I_ALU, X86I_ADC_SBB, X86I_MUL_ONE, X86I_DIV, X86I_SALC,
        X86I_JCC, X86I_JMP, X86I_JECXZ, X86I_CALL, X86I_RET, X86I_RET_IW, X86I_LEAVE,
        X86I_FAR_CALL, X86I_FAR_JMP, X86I_FAR_RET, X86I_IRET, X86I_PUSH, X86I_POP, X86I_PUSHF, X86I_POPF,
        X86I_INT_N, X86I_INTO, X86I_INT3, X86I_ILLEGAL, X86I_LOOP, X86I_PRIVILEGED, X86I_BOUND,
        // decimal adjusts and table lookup
        X86I_AAA_AAS, X86I_AAM, X86I_AAD, X86I_DAA_DAS, X86I_XLAT, X86I_PUSHA, X86I_POPA,
        X86I_ENTER, X86I_LAHF,
        // x87: every id
        X86I_FNCLEX, X86I_FFREE, X86I_FLD, X86I_FBLD, X86I_FBSTP, X86I_FLDCW, X86I_FLDENV,
        X86I_FNINIT, X86I_FRSTOR, X86I_FNSAVE, X86I_FST_MEMORY, X86I_FNSTENV, X86I_FNSTCW, X86I_FCMOVCC,
        X86I_FDECSTP, X86I_FINCSTP, X86I_FST_REGISTER, X86I_X87_ARITHMETIC, X86I_FXCH,
        X86I_X87_CONSTANT, X86I_X87_COMPARE, X86I_FNSTSW, X86I_FILD64, X86I_FSQRT, X86I_FPTAN,
        X86I_FSINCOS, X86I_FCHS, X86I_FABS, X86I_FISTP64, X86I_FRNDINT, X86I_F2XM1, X86I_FYL2X,
        X86I_FYL2XP1, X86I_FPATAN, X86I_FPREM, X86I_FPREM1, X86I_FSIN, X86I_FCOS, X86I_FSCALE,
        X86I_FXAM, X86I_FXTRACT,
        // MMX: every id
        X86I_EMMS, X86I_MOVD, X86I_MOVQ};
    for (unsigned id = X86I_FIRST_MMX; id <= X86I_LAST_MMX; ++id)
        executed.insert(id);
    std::string listing;
    for (unsigned id = 0; id < 256; ++id) {
        bool yields = ids.count(id) != 0;
        bool executes = x86InterpreterExecutes(uint8_t(id));
        if (yields)
            listing += std::to_string(id) + (executes ? ":yes " : ":no ");
        EXPECT_EQ(executes, executed.count(id) != 0) << "id " << id;
        if (executes) {
            EXPECT_TRUE(yields) << "id " << id << " has a handler but no record names it";
        }
    }
    RecordProperty("ids", listing);
}

// Undefined opcodes raise SIGILL in the interpreter itself, and the MMX forms, the address-size
// prefix and the far-pointer loads are decoded there too, so that interpreting only runs
// programs that take them.
TEST(DecodeTableIds, OperandDecodeTableHasEightyNineEntries)
{
    unsigned filled = 0;
    for (auto handler : X86Interpreter::operandDecodeTable)
        filled += handler != nullptr;
    EXPECT_EQ(filled, 89u);
    EXPECT_NE(X86Interpreter::operandDecodeTable[X86A_INVALID], nullptr);
    for (uint8_t action : {X86A_MOVD, X86A_MMX, X86A_MMX_GROUP, X86A_ADDRESS_SIZE, X86A_FAR_LOAD})
        EXPECT_NE(X86Interpreter::operandDecodeTable[action], nullptr) << int(action);
    const uint8_t empty[] = {X86A_FLOAT_MEMORY, X86A_UNUSED};
    for (uint8_t action : empty)
        EXPECT_EQ(X86Interpreter::operandDecodeTable[action], nullptr) << int(action);
}

} // namespace

