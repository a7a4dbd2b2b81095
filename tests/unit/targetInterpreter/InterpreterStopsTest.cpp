// Where stepping stops (reservations, subject pages that may not be touched, system calls), the
// byte-order switch, multiple words, the words it cannot run, and a step that allocates
// nothing.
#include "../faults/FaultTestSupport.h"
#include "OracleHarness.h"

#include "interpreter/common/GenericSubjectInterpreter.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/common/WrapGuard.h"
#include "subjectMachineStateManager/exceptions/common/PreciseMechanismServices.h"
#include "targetInterpreter/PPCDecoder.h"
#include "targetInterpreter/PPCTargetInterpreter.h"
#include "targetInterpreter/WrappedAccessPrefilter.h"
#include "utility/pools/MemoryPool.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <new>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

int newCalls = 0;

// Encodings from the assembler, through the oracle rows, where a row exists; the others are
// built from their fields here and checked against the decoder's own table below.
uint32_t xForm(uint32_t extended, uint32_t rt, uint32_t ra, uint32_t rb)
{
    return (31u << 26) | (rt << 21) | (ra << 16) | (rb << 11) | (extended << 1);
}

constexpr uint32_t kLwarx = 20, kLdarx = 84, kStwcx = 150, kStdcx = 214;

class InterpreterStopsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        memset(&context_, 0, sizeof context_);
        context_.uc_mcontext.gp_regs[32] = reinterpret_cast<uint64_t>(&words_[0]);
        interpreter_ = PPCTargetInterpreter::createIn(storage_, sizeof storage_);
    }
    void TearDown() override
    {
        interpreter_->~TargetInterpreter();
        memoryConsistencyMode = 0;
        targetAccessCheck = nullptr;
        preciseMechanismServices = defaultPreciseMechanismServices();
    }
    uint32_t stepWord(uint32_t word)
    {
        words_[0] = word;
        context_.uc_mcontext.gp_regs[32] = reinterpret_cast<uint64_t>(&words_[0]);
        interpreter_->step(thread_, &context_);
        return interpreter_->getStopType();
    }

    alignas(16) unsigned char storage_[kTargetInterpreterStorageSize];
    TargetInterpreter* interpreter_ = nullptr;
    ThreadContext* thread_ = nullptr;
    ExceptionState context_;
    uint32_t words_[4] = {};
};

bool everywhereGenerated(uint64_t)
{
    return true;
}

TEST_F(InterpreterStopsTest, ReservationsChangeNothingAndStopWithARecordOnlyInGeneratedCode)
{
    MemoryPool pool(sizeof(TargetAccessRecord), 7);
    for (bool generated : {false, true}) {
        for (uint32_t extended : {kLwarx, kLdarx, kStwcx, kStdcx}) {
            SCOPED_TRACE(testing::Message() << extended << " generated " << generated);
            TargetAccessRecordList list{&pool, nullptr, nullptr};
            preciseMechanismServices.inGeneratedCode =
                generated ? everywhereGenerated : defaultPreciseMechanismServices().inGeneratedCode;
            interpreter_->setRecordList(&list);
            uint64_t cell = 0x1122334455667788ull;
            context_.uc_mcontext.gp_regs[5] = reinterpret_cast<uint64_t>(&cell);
            context_.uc_mcontext.gp_regs[8] = 7;
            context_.uc_mcontext.gp_regs[38] = 0x12345678;
            const uint32_t word = xForm(extended, 8, 0, 5) | (extended == kStwcx || extended == kStdcx);
            ExceptionState before = context_;
            words_[0] = word;
            before.uc_mcontext.gp_regs[32] = reinterpret_cast<uint64_t>(&words_[0]);
            EXPECT_EQ(stepWord(word), 1u);
            EXPECT_EQ(memcmp(&before.uc_mcontext, &context_.uc_mcontext, sizeof before.uc_mcontext), 0);
            EXPECT_EQ(cell, 0x1122334455667788ull);
            if (generated) {
                ASSERT_NE(list.first, nullptr);
                EXPECT_EQ(list.first->kind, 1u);
                EXPECT_EQ(list.first->address, reinterpret_cast<uint64_t>(&words_[0]));
                EXPECT_EQ(list.first->next, nullptr);
            } else {
                EXPECT_EQ(list.first, nullptr);
            }
            interpreter_->setRecordList(nullptr);
        }
    }
    // The next ordinary step clears the stop.
    EXPECT_EQ(stepWord(0x60000000), 0u);
}

// Outside mode 3 the interpreter still must not touch a subject page the subject may not:
// the access would fault inside the handler with every signal blocked.
TEST_F(InterpreterStopsTest, SubjectPagesThatMayNotBeTouchedStopTheStepInEveryMode)
{
    SubjectPageTables pages;
    const std::vector<uint32_t> rows = memoryRows();
    const uint32_t lwz = rows[12], stw = rows[35];
    for (uint32_t mode : {0u, 3u}) {
        SCOPED_TRACE(mode);
        memoryConsistencyMode = mode;
        ThreadContext thread(false);
        thread.aid = 1;
        thread_ = &thread;
        targetAccessCheck = GenericSubjectInterpreter::checkSubjectAccess;
        pages.clear();
        // Unmapped: a load stops with 2.
        context_.uc_mcontext.gp_regs[5] = pages.subjectAddress(0);
        context_.uc_mcontext.gp_regs[8] = 99;
        EXPECT_EQ(stepWord(lwz), 2u);
        EXPECT_EQ(context_.uc_mcontext.gp_regs[8], 99u);
        EXPECT_EQ(context_.uc_mcontext.gp_regs[32], reinterpret_cast<uint64_t>(&words_[0]));
        // Read-only: a store stops with 3.
        pages.map(0, 0, kPageRead);
        EXPECT_EQ(stepWord(stw), 3u);
        EXPECT_EQ(context_.uc_mcontext.gp_regs[32], reinterpret_cast<uint64_t>(&words_[0]));
        thread_ = nullptr;
    }
    pages.clear();
}

// Generated code may leave a sum of two 32-bit terms uncropped: past 4 GB it lands in the wrap
// guard, below 0 in the host's top page. Stepped, such an access is the x86 one at the wrapped
// address, and stops where that address may not be touched (never touching the guard).
TEST_F(InterpreterStopsTest, SumsPastEitherEndOfWindowZeroAreMadeAtTheWrappedAddress)
{
    SubjectPageTables pages;
    const uint64_t pageSize = pages.hostPageSize();
    const uint32_t subject = pages.subjectAddress(0);
    void* fixed = mmap(reinterpret_cast<void*>(uint64_t(subject)), pageSize,
                       PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE,
                       -1, 0);
    if (fixed != reinterpret_cast<void*>(uint64_t(subject)))
        GTEST_SKIP() << "the subject page cannot be mapped here";
    uint8_t* bytes = static_cast<uint8_t*>(fixed);
    for (uint64_t i = 0; i < 16; ++i)
        bytes[i] = uint8_t(0x10 + i);
    WrapGuard::setReservedForTest(true);
    pages.map(0, 0, kPageRead | kPageWrite);
    const std::vector<uint32_t> rows = memoryRows();
    const uint32_t lbzx = rows[2], lwbrx = rows[26], stbx = rows[29];
    // base + index, the index a clean word that x86 reads as negative
    context_.uc_mcontext.gp_regs[5] = uint64_t(subject) + 0x100;
    context_.uc_mcontext.gp_regs[6] = 0xFFFFFF04u; // -0xfc
    EXPECT_EQ(stepWord(lwbrx), 0u);
    EXPECT_EQ(context_.uc_mcontext.gp_regs[8], 0x17161514u);
    EXPECT_EQ(context_.uc_mcontext.gp_regs[32], reinterpret_cast<uint64_t>(&words_[0]) + 4);
    context_.uc_mcontext.gp_regs[7] = 0xA5;
    EXPECT_EQ(stepWord(stbx), 0u);
    EXPECT_EQ(bytes[4], 0xA5);
    // A wrapped address on a page the subject does not have stops the step, changing nothing:
    // past 4 GB, and in the host's top page (a sum below 0).
    for (uint64_t base : {uint64_t(0xFFFFFFF0u), ~uint64_t(0) - 0x40}) {
        context_.uc_mcontext.gp_regs[5] = base;
        context_.uc_mcontext.gp_regs[6] = 0x20u;
        context_.uc_mcontext.gp_regs[8] = 99;
        EXPECT_EQ(stepWord(lbzx), 2u) << std::hex << base;
        EXPECT_EQ(context_.uc_mcontext.gp_regs[8], 99u);
        EXPECT_EQ(context_.uc_mcontext.gp_regs[32], reinterpret_cast<uint64_t>(&words_[0]));
    }
    // Read-only: a store stops with 3.
    pages.map(0, 0, kPageRead);
    context_.uc_mcontext.gp_regs[5] = uint64_t(subject) + 0x100;
    context_.uc_mcontext.gp_regs[6] = 0xFFFFFF04u;
    EXPECT_EQ(stepWord(stbx), 3u);
    WrapGuard::setReservedForTest(false);
    pages.clear();
    munmap(fixed, pageSize);
}

uint32_t homesOfEaxToEdi(uint32_t target)
{
    return target >= 24 && target <= 31 ? target - 24 : 2046;
}

TargetInterpreter* makeStepper(void* storage, size_t size)
{
    return PPCTargetInterpreter::createIn(storage, size);
}

// A loop may step a pointer round uncropped where an access at it bounds it: the guard fault of
// that access, once stepped, crops the address register, and every register holding the same
// value (the home, or a copy the step may read), so that the next step stays below the guard's
// end. Other values, an address register that the access wrote, and values outside the guard
// are left.
TEST_F(InterpreterStopsTest, AWrappedAccessCropsTheAddressRegistersThatReachedTheGuard)
{
    SubjectPageTables pages;
    const uint64_t pageSize = pages.hostPageSize();
    const uint32_t subject = pages.subjectAddress(0);
    void* fixed = mmap(reinterpret_cast<void*>(uint64_t(subject)), pageSize,
                       PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE,
                       -1, 0);
    if (fixed != reinterpret_cast<void*>(uint64_t(subject)))
        GTEST_SKIP() << "the subject page cannot be mapped here";
    uint8_t* bytes = static_cast<uint8_t*>(fixed);
    for (uint64_t i = 0; i < 64; ++i)
        bytes[i] = uint8_t(0x10 + i);
    WrapGuard::setReservedForTest(true);
    pages.map(0, 0, kPageRead | kPageWrite);
    ThreadContext thread(false);
    preciseMechanismServices.inGeneratedCode = everywhereGenerated;
    preciseMechanismServices.createTargetInterpreter = makeStepper;
    preciseMechanismServices.subjectRegisterOfTarget = homesOfEaxToEdi;
    constexpr uint32_t kLwbrx = 534, kLbzx = 87, kStwbrx = 662;
    const uint64_t past = (uint64_t(1) << 32) + subject; // the subject page, wrapped
    struct Row {
        const char* name;
        uint32_t word;
        uint64_t address;             // the access's host address
        uint64_t in[4];               // r3, r25, r26, r27 before
        uint64_t out[4];              // and after (r5 aside)
        uint64_t copy[2];             // r7 before and after
    };
    const uint64_t p = past + 8, q = past + 16;
    const Row rows[] = {
        // Through ECX's home: cropped; EDX's home in the guard too, with another value, is left.
        {"home", xForm(kLwbrx, 5, 0, 25), p, {0, p, q, 0}, {0, p - past + subject, q, 0}, {q, q}},
        // Through a copy of it: the copy, the home and another copy are cropped.
        {"copy", xForm(kLwbrx, 5, 0, 3), p, {p, p, q, 0}, {uint32_t(p), uint32_t(p), q, 0},
         {p, uint32_t(p)}},
        // A displacement form.
        {"displacement", (34u << 26) | (5u << 21) | (25u << 16) | 4u, p + 4, {0, p, 0, 0},
         {0, uint32_t(p), 0, 0}, {0, 0}},
        // Base + index: the index below 4 GB is left, the base in the guard cropped.
        {"indexed", xForm(kLbzx, 5, 25, 27), p + 8, {0, p, 0, 8}, {0, uint32_t(p), 0, 8}, {0, 0}},
        // The loaded value replaces the address register: it is the load's, and a copy of the
        // old value stays.
        {"written", xForm(kLwbrx, 25, 0, 25), p, {0, p, 0, 0}, {0, 0x1B1A1918u, 0, 0}, {p, p}},
        // A store of the pointer through itself: its low word is stored, the register cropped.
        {"store", xForm(kStwbrx, 25, 0, 25), p, {0, p, 0, 0}, {0, uint32_t(p), 0, 0}, {0, 0}},
        // A sum of two clean terms: both are left as they are.
        {"clean terms", xForm(kLbzx, 5, 26, 27), p, {0, 0, subject + 16, 0xFFFFFFF8u},
         {0, 0, subject + 16, 0xFFFFFFF8u}, {p, p}},
    };
    const uint32_t regs[4] = {3, 25, 26, 27};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (uint32_t k = 0; k < 4; ++k)
            context_.uc_mcontext.gp_regs[regs[k]] = row.in[k];
        context_.uc_mcontext.gp_regs[7] = row.copy[0];
        context_.uc_mcontext.gp_regs[12] = p; // the register block's pointer is never cropped
        words_[0] = row.word;
        context_.uc_mcontext.gp_regs[32] = reinterpret_cast<uint64_t>(&words_[0]);
        siginfo_t info;
        memset(&info, 0, sizeof info);
        info.si_signo = SIGSEGV;
        info.si_code = SEGV_ACCERR;
        info.si_addr = reinterpret_cast<void*>(row.address);
        EXPECT_EQ(prefilterWrappedAccess(&info, &context_, &thread), HANDLE_RETURN);
        EXPECT_EQ(context_.uc_mcontext.gp_regs[32], reinterpret_cast<uint64_t>(&words_[0]) + 4);
        for (uint32_t k = 0; k < 4; ++k)
            EXPECT_EQ(context_.uc_mcontext.gp_regs[regs[k]], row.out[k]) << "r" << regs[k];
        EXPECT_EQ(context_.uc_mcontext.gp_regs[7], row.copy[1]) << "r7";
        EXPECT_EQ(context_.uc_mcontext.gp_regs[12], p) << "r12";
    }
    // The store wrote the pointer's low word, byte-reversed.
    EXPECT_EQ(bytes[8], uint8_t(p));
    EXPECT_EQ(bytes[11], uint8_t(p >> 24));
    WrapGuard::setReservedForTest(false);
    pages.clear();
    munmap(fixed, pageSize);
}

TEST_F(InterpreterStopsTest, ASplitStoreThatStopsOnItsSecondPageKeepsItsFirstHalf)
{
    SubjectPageTables pages;
    const uint64_t pageSize = pages.hostPageSize();
    void* fixed = mmap(reinterpret_cast<void*>(pages.hostAddress(0)), pageSize,
                       PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE,
                       -1, 0);
    if (fixed != reinterpret_cast<void*>(pages.hostAddress(0)))
        GTEST_SKIP() << "the test window's page cannot be mapped here";
    memset(fixed, 0, pageSize);
    memoryConsistencyMode = 3;
    ThreadContext thread(false);
    thread.aid = kTestWindow;
    thread_ = &thread;
    targetAccessCheck = GenericSubjectInterpreter::checkSubjectAccess;
    pages.map(0, kTestWindow, kPageRead | kPageWrite);
    const uint32_t stw = memoryRows()[35];
    context_.uc_mcontext.gp_regs[5] = pages.hostAddress(0) + pageSize - 2;
    context_.uc_mcontext.gp_regs[7] = 0xa1b2c3d4;
    EXPECT_EQ(stepWord(stw), 2u);
    const uint8_t* tail = static_cast<uint8_t*>(fixed) + pageSize - 2;
    EXPECT_EQ(tail[0], 0xa1);
    EXPECT_EQ(tail[1], 0xb2);
    EXPECT_EQ(context_.uc_mcontext.gp_regs[32], reinterpret_cast<uint64_t>(&words_[0]));
    pages.clear();
    munmap(fixed, pageSize);
    thread_ = nullptr;
}

TEST_F(InterpreterStopsTest, TheByteOrderSwitchIsEmulated)
{
    const uint32_t sc = 0x44000002;
    const uint32_t addi = integerRows()[40];  // addi 8,5,-1
    context_.uc_mcontext.gp_regs[0] = 171;
    context_.uc_mcontext.gp_regs[3] = 0x77;
    context_.uc_mcontext.gp_regs[4] = 1;
    context_.uc_mcontext.gp_regs[38] = 0x30000000;
    EXPECT_EQ(stepWord(sc), 0u);
    EXPECT_EQ(context_.uc_mcontext.gp_regs[33] & 1, 1u);
    EXPECT_EQ(context_.uc_mcontext.gp_regs[3], 0x77u);
    EXPECT_EQ(context_.uc_mcontext.gp_regs[38], 0x30000000u);
    // Now the word is fetched byte-reversed.
    context_.uc_mcontext.gp_regs[5] = 10;
    EXPECT_EQ(stepWord(__builtin_bswap32(addi)), 0u);
    EXPECT_EQ(context_.uc_mcontext.gp_regs[8], 9u);
    // r4 = 0 switches back (the sc word itself is read little-endian first).
    context_.uc_mcontext.gp_regs[4] = 0;
    EXPECT_EQ(stepWord(__builtin_bswap32(sc)), 0u);
    EXPECT_EQ(context_.uc_mcontext.gp_regs[33] & 1, 0u);
}

// The stepper runs inside a signal handler. A call made there would act on the handler, not on
// the thread: a mask read would give the handler's mask (every signal blocked, SIGSEGV too),
// which the thread's own code would later put back as its own. Any call but the byte-order
// switch stops the step before it, with nothing done: here a mask change, whose effect the
// real mask would show.
TEST_F(InterpreterStopsTest, EveryOtherSystemCallStopsTheStepUnmade)
{
    constexpr uint64_t kRtSigprocmask = 174;
    sigset_t none, blockUsr1, before, after;
    sigemptyset(&none);
    sigemptyset(&blockUsr1);
    sigaddset(&blockUsr1, SIGUSR1);
    ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &none, &before), 0);
    context_.uc_mcontext.gp_regs[0] = kRtSigprocmask;
    context_.uc_mcontext.gp_regs[3] = SIG_SETMASK;
    context_.uc_mcontext.gp_regs[4] = reinterpret_cast<uint64_t>(&blockUsr1);
    context_.uc_mcontext.gp_regs[5] = 0;
    context_.uc_mcontext.gp_regs[6] = 8;
    context_.uc_mcontext.gp_regs[38] = 0x10000000;  // CR0.SO set beforehand
    words_[0] = 0x44000002;
    ExceptionState unchanged = context_;
    EXPECT_EQ(stepWord(0x44000002), 4u);
    pthread_sigmask(SIG_SETMASK, &before, &after);
    EXPECT_EQ(sigismember(&after, SIGUSR1), 0);
    EXPECT_EQ(memcmp(&unchanged.uc_mcontext, &context_.uc_mcontext, sizeof unchanged.uc_mcontext), 0);
    // getpid too: the step never makes a call.
    context_.uc_mcontext.gp_regs[0] = 20;
    context_.uc_mcontext.gp_regs[3] = 0;
    EXPECT_EQ(stepWord(0x44000002), 4u);
    EXPECT_EQ(context_.uc_mcontext.gp_regs[3], 0u);
    EXPECT_EQ(context_.uc_mcontext.gp_regs[32], reinterpret_cast<uint64_t>(&words_[0]));
}

TEST_F(InterpreterStopsTest, LoadMultipleFillsTheLastRegistersZeroExtended)
{
    const uint32_t words[4] = {0x80000001, 0xfffffffe, 3, 0x7fffffff};
    context_.uc_mcontext.gp_regs[5] = reinterpret_cast<uint64_t>(words);
    const uint32_t lmw28 = (46u << 26) | (28u << 21) | (5u << 16);
    EXPECT_EQ(stepWord(lmw28), 0u);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(context_.uc_mcontext.gp_regs[28 + k], uint64_t(words[k]));
    uint32_t out[4] = {};
    context_.uc_mcontext.gp_regs[5] = reinterpret_cast<uint64_t>(out);
    const uint32_t stmw29 = (47u << 26) | (29u << 21) | (5u << 16) | 4;
    EXPECT_EQ(stepWord(stmw29), 0u);
    EXPECT_EQ(out[0], 0u);
    EXPECT_EQ(out[1], words[1]);
    EXPECT_EQ(out[3], words[3]);
}

TEST_F(InterpreterStopsTest, AStepAllocatesNothing)
{
    OracleRegisters regs;
    memset(&regs, 0, sizeof regs);
    const std::vector<uint32_t> rows = integerRows();
    const std::vector<uint32_t> floats = floatRows();
    const struct mallinfo2 before = mallinfo2();
    newCalls = 0;
    for (uint32_t word : rows)
        stepWord(word);
    for (uint32_t word : floats)
        stepWord(word);
    const struct mallinfo2 after = mallinfo2();
    EXPECT_EQ(newCalls, 0);
    EXPECT_EQ(after.uordblks, before.uordblks);
    EXPECT_EQ(after.arena, before.arena);
}

// A word the stepper cannot carry out (the C library may hold newer instructions than generated
// code, or reach special registers) stops the step before it with nothing changed: the thread
// runs it itself, and the signal waits, as at the other stops. It never ends the process.
TEST_F(InterpreterStopsTest, WordsTheStepperCannotRunStopTheStepAndChangeNothing)
{
    const uint32_t mfspr268 = xForm(339, 8, 268 & 31, 268 >> 5);
    const uint32_t mtspr3 = xForm(467, 8, 3, 0);
    const uint32_t tw = xForm(4, 31, 0, 0);
    const uint32_t mffscdrni = 0xFC351C8Eu;  // mffscdrni f1,3 (as -mpower9)
    for (uint32_t word : {mfspr268, mtspr3, tw, 0x08000000u /* tdi */, mffscdrni}) {
        SCOPED_TRACE(testing::Message() << std::hex << word);
        context_.uc_mcontext.gp_regs[8] = 0x55;
        words_[0] = word;
        context_.uc_mcontext.gp_regs[32] = reinterpret_cast<uint64_t>(&words_[0]);
        ExceptionState before = context_;
        EXPECT_EQ(stepWord(word), 4u);
        EXPECT_EQ(memcmp(&before.uc_mcontext, &context_.uc_mcontext, sizeof before.uc_mcontext), 0);
    }
    EXPECT_EQ(stepWord(0x60000000), 0u);
}

uint64_t fprImage(const ExceptionState& context, int n)
{
    uint64_t bits;
    memcpy(&bits, &context.uc_mcontext.fp_regs[n], sizeof bits);
    return bits;
}

void setFprImage(ExceptionState* context, int n, uint64_t bits)
{
    memcpy(&context->uc_mcontext.fp_regs[n], &bits, sizeof bits);
}

// The C library of a newer processor sets the rounding mode with mffscrn and mffscrni: stepped
// as mffs they would leave the mode as it was, and the thread's arithmetic would round wrongly
// after the signal.
TEST_F(InterpreterStopsTest, TheNewerFpscrMovesSetTheRoundingModeAsTheProcessorDoes)
{
    // Encodings from powerpc64-linux-gnu-as -mpower9.
    struct Case {
        const char* text;
        uint32_t word;
        uint32_t fpscrAfter;
        uint64_t frtAfter;
    } cases[] = {
        {"mffscrni f1,2", 0xFC37148Eu, (0x0003A0F9u & ~3u) | 2u, 0xF9u},
        {"mffscrn f1,f2", 0xFC36148Eu, (0x0003A0F9u & ~3u) | 3u, 0xF9u},
        {"mffsl f1", 0xFC38048Eu, 0x0003A0F9u, 0x0003A0F9u & 0x0007F0FFu},
        {"mffsce f1", 0xFC21048Eu, 0x0003A0F9u & ~0xF8u, 0x0003A0F9u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        setFprImage(&context_, 32, 0x0003A0F9u);  // FI FPRF, VE..XE enabled, RN toward zero
        setFprImage(&context_, 2, 0x7);           // RN 3 in FRB's low bits
        setFprImage(&context_, 1, 0);
        EXPECT_EQ(stepWord(c.word), 0u);
        EXPECT_EQ(uint32_t(fprImage(context_, 32)), c.fpscrAfter);
        EXPECT_EQ(fprImage(context_, 1), c.frtAfter);
    }
}

// fre and frsqrtes, which this processor lacks, reach their own operations.
struct EstimateVisitor : public PPCDecoderVisitor {
    virtual void decodeUnimplemented(PPCTargetInterpreterInstruction) { last = "unimplemented"; }
    void decodeFre(PPCTargetInterpreterInstruction) { last = "fre"; }
    void decodeFrsqrtes(PPCTargetInterpreterInstruction) { last = "frsqrtes"; }
    const char* last = "";
};

TEST(InterpreterDecodeOnlyTest, EstimatesTheProcessorLacksDecodeToTheirOperations)
{
    EstimateVisitor visitor;
    PPCDecoder<EstimateVisitor> decoder(&visitor);
    const std::vector<uint32_t> rows = decodeOnlyRows();
    ASSERT_EQ(rows.size(), 2u);
    decoder.decode(PPCTargetInterpreterInstruction{rows[0]});
    EXPECT_STREQ(visitor.last, "fre");
    decoder.decode(PPCTargetInterpreterInstruction{rows[1]});
    EXPECT_STREQ(visitor.last, "frsqrtes");
}

} // namespace

void* operator new(size_t size)
{
    ++newCalls;
    void* p = malloc(size == 0 ? 1 : size);
    if (p == nullptr)
        abort();
    return p;
}

void operator delete(void* p) noexcept
{
    free(p);
}

void operator delete(void* p, size_t) noexcept
{
    free(p);
}
