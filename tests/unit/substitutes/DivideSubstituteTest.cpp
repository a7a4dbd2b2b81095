// The divide substitutes: results from the x86 definition of DIV and IDIV; a zero divisor and
// a quotient that does not fit raise SIGFPE at the divide with nothing written.
#include "SubstituteHarness.h"

#include "subjectMachineStateManager/common/SignalManager.h"

#include <cstdio>

namespace {

struct DivideCase {
    const char* name;
    SubstituteRoutine substitute;
    uint32_t eax, edx, divisor; // divisor as the front end leaves it in temp1
    bool raises;
    uint32_t quotientEax, remainderEdx; // EAX and EDX afterwards
};

const DivideCase kDivideCases[] = {
    // Byte forms: AX by r/m8, AL quotient and AH remainder; the upper half of EAX stays.
    {"DIV8 263 by 16", subst_DIV8, 0xAABB0107, 0x55, 16, false, 0xAABB0710, 0x55},
    {"DIV8 0x1000 by 1 overflows", subst_DIV8, 0x00001000, 0x55, 1, true, 0, 0},
    {"DIV8 by 0", subst_DIV8, 0x00000005, 0x55, 0, true, 0, 0},
    {"IDIV8 -100 by 7", subst_IDIV8, 0x1234FF9C, 0x55, 7, false, 0x1234FEF2, 0x55},
    {"IDIV8 -128 by -1 overflows", subst_IDIV8, 0x0000FF80, 0x55, 0xFFFFFFFF, true, 0, 0},
    // Word forms: DX:AX by r/m16.
    {"DIV16 65536 by 3", subst_DIV16, 0x12340000, 0x56780001, 3, false, 0x12345555, 0x56780001},
    {"DIV16 0x10000 by 1 overflows", subst_DIV16, 0x00000000, 0x00000001, 1, true, 0, 0},
    {"IDIV16 -32768 by -1 overflows", subst_IDIV16, 0x00008000, 0x0000FFFF, 0xFFFFFFFF, true, 0, 0},
    {"IDIV16 -32768 by 2", subst_IDIV16, 0x00008000, 0x0000FFFF, 2, false, 0x0000C000, 0x00000000},
    {"IDIV16 by 0", subst_IDIV16, 0x00000001, 0, 0, true, 0, 0},
    // Doubleword forms: EDX:EAX by r/m32.
    {"DIV32 2^32 by 2", subst_DIV32, 0x00000000, 0x00000001, 2, false, 0x80000000, 0},
    {"DIV32 high half equal to divisor overflows", subst_DIV32, 0, 5, 5, true, 0, 0},
    {"DIV32 largest", subst_DIV32, 0xFFFFFFFE, 0xFFFFFFFE, 0xFFFFFFFF, false, 0xFFFFFFFF, 0xFFFFFFFD},
    {"IDIV32 -7 by 2", subst_IDIV32, 0xFFFFFFF9, 0xFFFFFFFF, 2, false, 0xFFFFFFFD, 0xFFFFFFFF},
    {"IDIV32 5 by -1", subst_IDIV32, 5, 0, 0xFFFFFFFF, false, 0xFFFFFFFB, 0},
    {"IDIV32 -2^31 by -1 overflows", subst_IDIV32, 0x80000000, 0xFFFFFFFF, 0xFFFFFFFF, true, 0, 0},
    {"IDIV32 -2^63 by -1 overflows", subst_IDIV32, 0, 0x80000000, 0xFFFFFFFF, true, 0, 0},
    {"IDIV32 2^31 by 1 overflows", subst_IDIV32, 0x80000000, 0, 1, true, 0, 0},
    {"IDIV32 by 0", subst_IDIV32, 1, 0, 0, true, 0, 0},
    // EAX alone.
    {"DIV32Short 100 by 7", subst_DIV32Short, 100, 0, 7, false, 14, 2},
    {"DIV32Short by 0", subst_DIV32Short, 100, 0, 0, true, 0, 0},
    {"IDIV32Short -100 by 7", subst_IDIV32Short, 0xFFFFFF9C, 0xFFFFFFFF, 7, false, 0xFFFFFFF2, 0xFFFFFFFE},
    {"IDIV32Short -2^31 by -1 overflows", subst_IDIV32Short, 0x80000000, 0xFFFFFFFF, 0xFFFFFFFF, true, 0, 0},
};

class DivideSubstituteTest : public SubstituteFixture {};

TEST_F(DivideSubstituteTest, ResultsAndDivideErrors)
{
    for (const DivideCase& c : kDivideCases) {
        SCOPED_TRACE(c.name);
        mechanism_.raises.clear();
        set(REG_EAX, c.eax);
        set(REG_EDX, c.edx);
        set(REG_TEMP1, c.divisor);
        set(REG_ZF, 1);
        thread_.inTranslator = 0;
        const bool finished = runSubstitute(c.substitute);
        EXPECT_EQ(get(REG_ZF), 1u) << "flags are not the divide's business";
        if (c.raises) {
            EXPECT_FALSE(finished);
            ASSERT_EQ(mechanism_.raises.size(), 1u);
            const RecordingMechanism::Raise& r = mechanism_.raises[0];
            EXPECT_EQ(r.info.si_signo, SIGFPE) << "trap 0 in bits 24-31";
            EXPECT_EQ(r.info.si_code, FPE_INTDIV);
            EXPECT_EQ(reinterpret_cast<uint64_t>(r.info.si_addr), kInstructionAt);
            EXPECT_EQ(r.state.subjectAddress(), kInstructionAt);
            EXPECT_EQ(r.inTranslator, 1u);
            EXPECT_EQ(r.eax, c.eax) << "raised before any write";
            EXPECT_EQ(r.edx, c.edx);
            EXPECT_EQ(get(REG_EAX), c.eax);
            EXPECT_EQ(get(REG_EDX), c.edx);
        } else {
            EXPECT_TRUE(finished);
            EXPECT_TRUE(mechanism_.raises.empty());
            EXPECT_EQ(reloaded(REG_EAX), c.quotientEax) << "as generated code reloaded it";
            EXPECT_EQ(reloaded(REG_EDX), c.remainderEdx);
            EXPECT_EQ(reloaded(REG_ECX), 0x22u) << "the other registers come back as they were";
            EXPECT_EQ(thread_.inTranslator, 0u) << "deferral ends at the closing check";
        }
    }
}

// A raise that returns (SIGFPE ignored) leaves the destination registers alone.
TEST_F(DivideSubstituteTest, AReturningRaiseWritesNothing)
{
    mechanism_.deliver = false;
    set(REG_EAX, 0x1000);
    set(REG_EDX, 0x77);
    set(REG_TEMP1, 1);
    EXPECT_TRUE(runSubstitute(subst_DIV8));
    EXPECT_EQ(mechanism_.raises.size(), 1u);
    EXPECT_EQ(reloaded(REG_EAX), 0x1000u);
    EXPECT_EQ(reloaded(REG_EDX), 0x77u);
    EXPECT_EQ(thread_.inTranslator, 0u);
}

// A signal that became pending while the divide deferred signals is taken at the closing check,
// before the results are written: its handler sees the divide's own state and registers, so
// the divide runs again from the start.
struct PendingDelivery {
    int calls = 0;
    uint32_t address = 0, eax = 0, edx = 0;
    uint8_t inTranslator = 0;
    ThreadContext* thread = nullptr;
};
PendingDelivery pendingDelivery;

HandleResponse recordPendingDelivery(siginfo_t*, ExceptionState*, ThreadContext* t)
{
    PendingDelivery& d = pendingDelivery;
    ++d.calls;
    d.address = t->pendingState.subjectAddress();
    d.eax = t->getRegister(REG_EAX);
    d.edx = t->getRegister(REG_EDX);
    d.inTranslator = t->inTranslator;
    std::longjmp(raiseResumePoint(), 1); // the subject's handler runs; the divide never resumes
}

TEST_F(DivideSubstituteTest, ASignalPendingDuringTheDivideIsDeliveredAtItsEnd)
{
    SignalManager manager;
    SignalManager* previous = signalManager;
    signalManager = &manager;
    manager.addHandler(&thread_, recordPendingDelivery, SLOT_TARGET_HANDLERS, SIGUSR1);
    pendingDelivery = PendingDelivery{};
    set(REG_EAX, 0xFFFFFFF9);
    set(REG_EDX, 0xFFFFFFFF);
    set(REG_TEMP1, 2);
    memset(&thread_.pendingSigInfo, 0, sizeof thread_.pendingSigInfo);
    thread_.pendingSigInfo.si_signo = SIGUSR1;
    thread_.signalPending = 1;
    const bool finished = runSubstitute(subst_IDIV32);
    signalManager = previous;
    EXPECT_FALSE(finished);
    EXPECT_EQ(pendingDelivery.calls, 1);
    EXPECT_EQ(pendingDelivery.address, kInstructionAt);
    EXPECT_EQ(pendingDelivery.inTranslator, 1u) << "delivered with signals deferred";
    EXPECT_EQ(pendingDelivery.eax, 0xFFFFFFF9u) << "nothing written before the delivery";
    EXPECT_EQ(pendingDelivery.edx, 0xFFFFFFFFu);
    EXPECT_EQ(get(REG_EAX), 0xFFFFFFF9u);
    EXPECT_TRUE(mechanism_.raises.empty());
}

} // namespace
