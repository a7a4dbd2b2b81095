// Calls from generated code into the translator: the planted words against the assembler, and
// calls run under the registers generated code keeps.
#include "CallHarness.h"

#include "translationDataManager/common/GenControllerRecord.h"
#include "translationDataManager/common/TranslationSettings.h"
#include "subjectMachineStateManager/common/SwapMode.h"
#include "translationDataManager/common/BasicBlock.h"

#include <algorithm>

namespace {

// r4 and r12 are stored before the arguments are set, since r4 is overwritten by the first
// argument. r20 gets the address of the helper's descriptor and then the entry point held in its
// first doubleword; r2 is not touched. The link register goes to 16(1) before the frame is made,
// so it is reloaded only after the back chain has restored r1.
ASSEMBLER_ORACLE(plainCallWords,
                 "mflr 0\n std 0,16(1)\n stdu 1,-192(1)\n std 4,0xb0(1)\n std 12,0xb8(1)\n"
                 "mr 3,4\n li 4,5\n li 20,0x1234\n ld 20,0(20)\n mtlr 20\n blrl\n"
                 "ld 12,0xb8(1)\n ld 4,0xb0(1)\n ld 1,0(1)\n ld 0,16(1)\n mtlr 0\n");
// r24-r31 go to the register block as words, addressed through r12, so r12 has to be reloaded from
// the frame before they can be read back. A kept register n sits at 0xc0 + 8 * (n - 3): r4 at 200
// and r13 at 272, inside the 288-byte frame.
ASSEMBLER_ORACLE(savingCallWords,
                 ".irp k,24,25,26,27,28,29,30,31\n stw \\k,4*(\\k-24)(12)\n .endr\n"
                 "mflr 0\n std 0,16(1)\n stdu 1,-288(1)\n"
                 ".irp n,4,10,11,12,13\n std \\n,0xc0+8*(\\n-3)(1)\n .endr\n"
                 "mr 3,4\n li 4,9\n li 20,0x1234\n ld 20,0(20)\n mtlr 20\n blrl\n"
                 ".irp n,4,10,11,12,13\n ld \\n,0xc0+8*(\\n-3)(1)\n .endr\n"
                 "ld 1,0(1)\n ld 0,16(1)\n mtlr 0\n"
                 ".irp k,24,25,26,27,28,29,30,31\n lwz \\k,4*(\\k-24)(12)\n .endr\n");
// The arguments cross the switch in memory because the system call needs r0, r3 and r4 itself.
// Each doubleword is stored in one byte order and read in the other, so it is rebuilt from two
// byte-reversed words: on the way in the word at +4 is the high half, on the way back the result's
// high half is at +0. The descriptor is read only after the first switch, while r4, r12 and the
// link register are stored and reloaded on the same side and need no such treatment.
ASSEMBLER_ORACLE(littleEndianPlainCallWords,
                 "mflr 0\n std 0,16(1)\n stdu 1,-304(1)\n std 4,0xb0(1)\n std 12,0xb8(1)\n"
                 "mr 3,4\n li 4,5\n"
                 ".irp k,0,1,2,3,4,5,6,7,8\n std 3+\\k,216+8*\\k(1)\n .endr\n"
                 "std 0,192(1)\n li 0,171\n li 3,20\n li 4,0\n sc\n"
                 ".irp k,0,1,2,3,4,5,6,7,8\n li 0,220+8*\\k\n lwbrx 0,1,0\n sldi 3+\\k,0,32\n"
                 " li 0,216+8*\\k\n lwbrx 0,1,0\n or 3+\\k,3+\\k,0\n .endr\n"
                 "li 20,0x1234\n ld 20,0(20)\n mtlr 20\n blrl\n"
                 "std 3,216(1)\n li 0,171\n li 3,20\n li 4,1\n sc\n"
                 "li 0,216\n lwbrx 0,1,0\n sldi 3,0,32\n li 0,220\n lwbrx 0,1,0\n or 3,3,0\n"
                 "ld 12,0xb8(1)\n ld 4,0xb0(1)\n ld 1,0(1)\n ld 0,16(1)\n mtlr 0\n");
// r3 sits 24 bytes into the exchange area, as in the plain form: 280 + 24 = 304 here, 192 + 24 =
// 216 there.
ASSEMBLER_ORACLE(littleEndianSavingFrame, "stdu 1,-384(1)\n std 3,304(1)\n");
ASSEMBLER_ORACLE(shuffleWords, "mr 12,3\n mr 3,4\n mr 4,12\n");
// The high half is taken into r6 first, because the last instruction cuts r5 down to the low half.
ASSEMBLER_ORACLE(timeBaseWords, ".machine push\n .machine ppc64\n mftb 5\n .machine pop\n rldicl 6,5,32,32\n clrldi 5,5,32\n");

class CallOutTest : public CallHarnessFixture {
protected:
    // The flag is global; left set, it would make later tests plant the little-endian call form.
    void TearDown() override
    {
        codeGenerationLittleEndian = 0;
        CallHarnessFixture::TearDown();
    }
    // Returns only the words that the callback adds, so several sequences can be planted in one
    // test. They are compared, not run.
    std::vector<uint32_t> wordsOf(void (*plant)(BackEnd&))
    {
        const TargetAddress from = backEnd_.getCurrentAddress();
        plant(backEnd_);
        return emittedSince(from);
    }
    static bool contains(const std::vector<uint32_t>& w, const std::vector<uint32_t>& part)
    {
        return std::search(w.begin(), w.end(), part.begin(), part.end()) != w.end();
    }
};

TEST_F(CallOutTest, BothCallFormsPlantTheirFramesAndMoves)
{
    EXPECT_EQ(ORACLE_WORDS(plainCallWords), wordsOf([](BackEnd& b) { b.plantHelperCall1(0x1234, 5, false); }));
    EXPECT_EQ(ORACLE_WORDS(savingCallWords), wordsOf([](BackEnd& b) {
                  b.queueHelperCall(0x1234, 9);
                  b.plantQueuedHelperCall();
              })) << "r4 and r10-r13 hold something after a reset; r3 and r5-r9 do not";
}

TEST_F(CallOutTest, LittleEndianCallsSwitchTheThreadAroundTheHelper)
{
    codeGenerationLittleEndian = 1;
    EXPECT_EQ(ORACLE_WORDS(littleEndianPlainCallWords),
              wordsOf([](BackEnd& b) { b.plantHelperCall1(0x1234, 5, false); }));
    const std::vector<uint32_t> saving = wordsOf([](BackEnd& b) {
        b.queueHelperCall(0x1234, 9);
        b.plantQueuedHelperCall();
    });
    // Eight stores of r24-r31, then mflr and the store of the link register, fill words 0 to 9,
    // which puts the frame's stdu at index 10.
    EXPECT_EQ(littleEndianSavingFrame[0], saving[10]) << "384-byte frame after the stores of r24-r31";
    EXPECT_TRUE(contains(saving, {littleEndianSavingFrame[1]})) << "exchange area at 280";
}

TEST_F(CallOutTest, FrameSizes)
{
    // The four sizes are all multiples of 16, the alignment the stack pointer has to keep.
    EXPECT_EQ(192u, BackEnd::helperCallFrameSize(false, false));
    EXPECT_EQ(288u, BackEnd::helperCallFrameSize(true, false));
    EXPECT_EQ(304u, BackEnd::helperCallFrameSize(false, true));
    EXPECT_EQ(384u, BackEnd::helperCallFrameSize(true, true));
}

TEST_F(CallOutTest, TimeBaseRead)
{
    EXPECT_EQ(ORACLE_WORDS(timeBaseWords), wordsOf([](BackEnd& b) { b.emitTimeBaseRead(6, 5); }));
}

// ---- calls that run ----

struct HelperLog {
    void* thread;
    uint64_t a, b;
    uint32_t calls;
    uint64_t helper;
};
// Each helper overwrites the whole record but carries the call count forward, so a test that
// checks the count clears the record first.
HelperLog helperLog;

extern "C" long twoArgumentHelper(void* thread, long a, long b)
{
    helperLog = HelperLog{thread, uint64_t(a), uint64_t(b), helperLog.calls + 1, 1};
    // The arguments are weighted differently so that swapping them shows: 40 and 2 give 4002, the
    // other way round 240.
    return a * 100 + b;
}
extern "C" long otherHelper(void* thread, long a)
{
    helperLog = HelperLog{thread, uint64_t(a), 0, helperLog.calls + 1, 2};
    return 0;
}
// Holds the seven values as the helper received them in r3-r9, the thread context first.
uint64_t sevenArguments[7];
extern "C" long sevenArgumentHelper(void* thread, long a, long b, long c, long d, long e, long f)
{
    const long all[] = {long(thread), a, b, c, d, e, f};
    for (uint32_t i = 0; i < 7; ++i)
        sevenArguments[i] = uint64_t(all[i]);
    return 0;
}
extern "C" uint64_t tocOfCaller(void*)
{
    // r2 holds the TOC pointer, so this returns the one in force when the helper was entered.
    uint64_t toc;
    __asm__ volatile("mr %0,2" : "=r"(toc));
    return toc;
}

// A function pointer here is the address of a descriptor, which is what the planted call loads its
// entry point from.
uint64_t helperAddress(const void* descriptor) { return reinterpret_cast<uint64_t>(descriptor); }

// The helpers only record this value and do not follow it. It is wider than 32 bits, so a move
// that dropped the upper half would be noticed.
void* const kThread = reinterpret_cast<void*>(0x7654321000);

TEST_F(CallOutTest, ATwoArgumentHelperReturnsInR3AndTheBlockKeepsItsRegisters)
{
    helperLog = HelperLog{};
    plantEntry();
    backEnd_.emit(P::li(Gpr(5), 40));
    backEnd_.emit(P::li(Gpr(6), 2));
    // The values have to move down one register each, r5 to r4 and r6 to r5, because the thread
    // context takes r3. The move into r4 must come before r5 is overwritten.
    backEnd_.plantHelperCallWithRegisters(helperAddress(reinterpret_cast<const void*>(&twoArgumentHelper)), 5, 6);
    plantExit();
    const CallHarnessResult r = run(kThread);
    EXPECT_EQ(1u, helperLog.calls);
    EXPECT_EQ(kThread, helperLog.thread) << "the thread context goes first";
    EXPECT_EQ(4002u, r.r3);
    EXPECT_EQ(reinterpret_cast<uint64_t>(kThread), r.r4);
    EXPECT_EQ(reinterpret_cast<uint64_t>(registerBlock_), r.r12);
    for (uint32_t i = 0; i < 8; ++i) {
        EXPECT_EQ(registerBlock_[i], r.homes[i]) << "r" << 24 + i;
    }
}

// The first argument comes from r4, the second from r3: r3 is parked in r12 first.
TEST_F(CallOutTest, AnArgumentWhoseRegisterIsNeededIsParkedFirst)
{
    helperLog = HelperLog{};
    plantEntry();
    // Loaded after the entry code, which still needs r3 as the pointer to the register block.
    backEnd_.emit(P::li(Gpr(3), 77));
    ParameterList& list = backEnd_.parameterList();
    list.reset();
    list.addRegisterArgument(4);
    list.addRegisterArgument(3);
    const TargetAddress from = backEnd_.getCurrentAddress();
    backEnd_.plantHelperCall(helperAddress(reinterpret_cast<const void*>(&otherHelper)), &list, false);
    EXPECT_TRUE(contains(emittedSince(from), ORACLE_WORDS(shuffleWords)));
    plantExit();
    const CallHarnessResult r = run(kThread);
    EXPECT_EQ(kThread, helperLog.thread);
    EXPECT_EQ(77u, helperLog.a);
    // r12 served as the parking place, so the block pointer survives only through the copy in the
    // call's frame.
    EXPECT_EQ(reinterpret_cast<uint64_t>(registerBlock_), r.r12) << "r12 restored after use";
}

// Arguments whose sources sit in other argument registers, with immediates between them: a value
// parked to free its register never lands in an argument already set, whatever the order.
TEST_F(CallOutTest, ParkedValuesNeverOverwriteArgumentsAlreadySet)
{
    // Entry i is the register whose value must end up in r3 + i. The third case, for example,
    // swaps r5 with r8 and r6 with r7, and also has the ring r3 from r4, r4 from r9, r9 from r3.
    struct Case {
        TRegID sources[7]; // kNoRegister: an immediate
    };
    const TRegID x = kNoRegister;
    const Case cases[] = {
        {{4, 3, x, 9, 6, x, 11}},
        {{4, 5, x, 3, 9, x, 11}},
        {{4, 9, 8, 7, 6, 5, 3}},
        {{4, 6, 6, x, 3, x, 11}},
        {{4, 3, 9, 9, 8, x, 5}},
    };
    for (const Case& c : cases) {
        plantEntry();
        uint64_t expected[7];
        // Each value names its source, so 1009 came from r9. r4 is left out because it must still
        // hold the thread context.
        for (TRegID r : {3, 5, 6, 7, 8, 9, 11})
            backEnd_.emit(P::li(Gpr(r), int32_t(1000 + r)));
        ParameterList& list = backEnd_.parameterList();
        list.reset();
        for (uint32_t i = 0; i < 7; ++i) {
            if (c.sources[i] == x) {
                // Too large for a 16-bit immediate, and different for each position, so a
                // misplaced constant is told apart from its neighbours.
                list.addImmediateArgument(0x20100 + i);
                expected[i] = 0x20100 + i;
            } else {
                list.addRegisterArgument(c.sources[i]);
                // For the first case the list comes to the thread, 1003, 0x20102, 1009, 1006,
                // 0x20105 and 1011.
                expected[i] = c.sources[i] == 4 ? reinterpret_cast<uint64_t>(kThread) : 1000 + c.sources[i];
            }
        }
        backEnd_.plantHelperCallSavingVolatiles(helperAddress(reinterpret_cast<const void*>(&sevenArgumentHelper)),
                                                &list);
        plantExit();
        // Cleared so that the values of the case before cannot satisfy the checks if the helper is
        // not reached.
        std::fill(std::begin(sevenArguments), std::end(sevenArguments), 0);
        run(kThread);
        for (uint32_t i = 0; i < 7; ++i)
            EXPECT_EQ(expected[i], sevenArguments[i]) << "argument " << i << " of case " << (&c - cases);
    }
}

// A queued call runs before the exit; queuing a second replaces the first.
TEST_F(CallOutTest, AQueuedCallRunsBeforeTheExitAndTheLastOneWins)
{
    helperLog = HelperLog{};
    plantEntry();
    // Zeroed storage stands for the successor's record; the test itself fills in only the code
    // pointer.
    uint64_t record[16] = {};
    BasicBlock& successor = *reinterpret_cast<BasicBlock*>(record);
    backEnd_.queueHelperCall(helperAddress(reinterpret_cast<const void*>(&twoArgumentHelper)), 7);
    backEnd_.queueHelperCall(helperAddress(reinterpret_cast<const void*>(&otherHelper)), 9);
    // Planting the exit also plants the queued call and empties the queue, which the next check
    // confirms.
    backEnd_.plantExitToBlock(&successor);
    EXPECT_FALSE(backEnd_.helperCallPending());
    // The exit is planted before its destination exists. The pointer is set to the epilogue before
    // run() links the code and starts it.
    successor.targetCodePtr = plantExit();
    const CallHarnessResult r = run(kThread);
    EXPECT_EQ(1u, helperLog.calls);
    // Identifier 2 belongs to otherHelper, the second one queued; together with the count of 1 it
    // shows that the first was dropped and not merely run earlier.
    EXPECT_EQ(2u, helperLog.helper);
    EXPECT_EQ(9u, helperLog.a);
    EXPECT_EQ(reinterpret_cast<uint64_t>(&successor), r.r3) << "the exit left the successor in r3";
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(registerBlock_[i], r.homes[i]) << "reloaded from the register block";
}

// Only the descriptor's entry is used: the helper runs on the translator's own TOC.
TEST_F(CallOutTest, AnIndirectCallKeepsTheTranslatorsToc)
{
    static FunctionDescriptor fake;
    fake = *reinterpret_cast<const FunctionDescriptor*>(&tocOfCaller);
    // The entry point stays genuine while the TOC is made recognisable: a call that loaded r2 from
    // the descriptor would return 0xBAD0.
    fake.toc = 0xBAD0;
    plantEntry();
    backEnd_.plantHelperCall1(helperAddress(&fake), 0, false);
    plantExit();
    const CallHarnessResult r = run(kThread);
    // The direct call supplies the expected value, the TOC this test itself runs with.
    EXPECT_EQ(tocOfCaller(nullptr), r.r3);
}

TEST_F(CallOutTest, ASignalRaiseHandsTheImageAndRecordToTheTranslator)
{
    plantEntry();
    // A marker in r5, which the harness does not set to a known value, shows that the image is
    // taken from the registers as they stand at the raise.
    backEnd_.emit(P::li(Gpr(12 - 7), 0x55)); // r5, to find in the image
    backEnd_.plantSignalRaise(8, 0, 1);
    plantExit();
    // Checked before run(), so the site is counted while planting and not when the raise happens.
    EXPECT_EQ(1u, signalRaiseLog().plantedSites);
    run(kThread);
    const SignalRaiseLog& log = signalRaiseLog();
    EXPECT_EQ(1u, log.rebuilds);
    EXPECT_EQ(1u, log.copies);
    EXPECT_EQ(1u, log.raises);
    EXPECT_EQ(1u, log.resumes) << "the run loop goes on, not the generated code";
    EXPECT_EQ(8u, log.record.signal);
    EXPECT_EQ(0u, log.record.errorNumber);
    EXPECT_EQ(1u, log.record.code);
    EXPECT_EQ(kThread, log.thread);
    // The image is indexed by register number: word 5 is r5, word 4 the thread context, word 12
    // the register block and words 24 to 31 the homes.
    EXPECT_EQ(0x55u, log.image.words[5]);
    EXPECT_EQ(reinterpret_cast<uint64_t>(kThread), log.image.words[4]);
    EXPECT_EQ(reinterpret_cast<uint64_t>(registerBlock_), log.image.words[12]);
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(registerBlock_[i], log.image.words[24 + i]);
    // The image also carries the call site, which must be the one the recorder noted last.
    EXPECT_EQ(log.lastSite, log.image.words[TargetRegisterImage::kCallSite]);
}

// A value the block still needs in r20 (the call target) or in a register the plain form does
// not keep would be lost across the call.
TEST_F(CallOutTest, ALiveValueInAClobberedRegisterStopsThePlanter)
{
    // r20 holds the call target, r7 is an integer register that the plain form does not store, and
    // 33 is a floating-point register, as numbers from 32 up are allocated in that class below.
    for (TRegID t : {TRegID(20), TRegID(7), TRegID(33)}) {
        // Drops the binding made for the register before, so that each pass has just one live
        // value in the way.
        m().reset();
        m().bindSubjectHomes();
        const ARegID a = m().allocateAbstractRegisterInPool(t >= 32 ? kFrontEndFloat : kFrontEndInteger32);
        m().bindTargetRegister(a, t, false, true, true, 0);
        // The planter ends the process, so the statement runs in a child process and the loop can
        // go on to the next register. Both the exit status 1 and the message are checked.
        EXPECT_EXIT(backEnd_.plantHelperCall1(0x1234, 1, false), ::testing::ExitedWithCode(1),
                    "Reached an invalid code path.")
            << t;
    }
}

} // namespace
