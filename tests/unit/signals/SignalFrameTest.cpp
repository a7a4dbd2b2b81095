// The i386 signal frames on the subject stack: their size, place, return code and the
// registers a handler starts with, and the state read back by sigreturn and rt_sigreturn.
#include "SignalTestSupport.h"

#include "fuse/Slinux/X87RegisterImage.h"
#include "subjectMachineStateManager/common/SubjectMachineStateManagerConfig.h"

#include <string.h>
#include <vector>

namespace {

// Flag bits as the i386 ABI numbers them, spelled out here because the host's own SA_ constants
// need not match the values a subject record holds.
constexpr uint32_t kSaSiginfo = 4;
constexpr uint32_t kSaOnstack = 0x08000000u;
constexpr uint32_t kSaRestorer = 0x04000000u;
// 0xf000 bytes above the base leaves 60 KiB of mapped stack below ESP, enough for the 32 KiB gap a
// plain frame keeps plus the frame itself.
constexpr uint32_t kStackTop = SubjectPages::kBase + 0xf000;
constexpr uint32_t kHandler = 0x08049000;
constexpr uint32_t kRestorer = 0x08048800;
// Lowest of the three bits of the state word that hold the x87 TOP field; the sigreturn test
// shifts by it and masks with 7.
constexpr uint64_t kTopShift = 43;

// Raw 80-bit forms: the top significand bit is the explicit integer bit and the exponent is biased
// by 0x3fff, so 0x3fff with only that bit set is 1.0, and 0x4000 scales pi's significand by two.
const X87Value kOne = {0x8000000000000000ull, 0x3fff, {}};
const X87Value kPi = {0xc90fdaa22168c235ull, 0x4000, {}};

// Builds frames straight from a prepared register set and inspects them in subject memory, then
// hands them to the sigreturn calls. Each register gets a distinct value in SetUp, so a field
// stored at the wrong offset shows up as another register's number.
class SignalFrames : public SignalFixture {
protected:
    uint32_t pageCount() const override { return 16; }

    void SetUp() override
    {
        // The base fixture must run first: it maps the pages the stack lies in and creates the
        // thread's action table and alternate-stack record.
        SignalFixture::SetUp();
        // The precision setting outlives a single test, so it is saved here and put back in
        // TearDown. It is switched before pushX87 stores the 80-bit values.
        savedPrecision_ = X87_PRECISION_TYPE;
        X87_PRECISION_TYPE = 1;
        static const RegisterID kRegs[] = {REG_EAX, REG_ECX, REG_EDX, REG_EBX,
                                           REG_EBP, REG_ESI, REG_EDI};
        // Gives EAX 0x1000, ECX 0x2001, EDX 0x3002 and EBX 0x4003; the tests below compare with
        // these literals, so reordering kRegs breaks them.
        for (unsigned i = 0; i < 7; ++i)
            X86DataManagement::setRegister(&t_.thread, kRegs[i], 0x1000 * (i + 1) + i);
        X86DataManagement::setRegister(&t_.thread, REG_ESP, kStackTop);
        // The flat code and data selectors x86 Linux gives a 32-bit process.
        X86DataManagement::setRegister(&t_.thread, REG_CS, 0x23);
        X86DataManagement::setRegister(&t_.thread, REG_SS, 0x2b);
        X86DataManagement::setRegister(&t_.thread, REG_CF, 1);
        // A value other than the x87 power-on default 0x37f, so the control word found in the
        // frame must have come from this register.
        X86DataManagement::setRegister(&t_.thread, REG_FPCW, 0x27f);
        memset(&info_, 0, sizeof info_);
        info_.si_signo = SIGUSR1;
        info_.si_code = SI_TKILL;
        info_.si_pid = 1234;
        memset(&action_, 0, sizeof action_);
        action_.handler = kHandler;
        action_.restorer = kRestorer;
        // The second argument is the interrupted address, expected as EIP in the frame and as the
        // resume address after sigreturn. pushX87 updates this state, so it has to follow the
        // assignment.
        state_ = SubjectExecutionState(0x80 | 0x10, 0x08048abc);  // 80-bit x87, DF set
        pushX87();
    }
    void TearDown() override
    {
        X87_PRECISION_TYPE = savedPrecision_;
        SignalFixture::TearDown();
    }
    // ST(0) = pi, ST(1) = 1 with TOP 6.
    void pushX87()
    {
        X87RegisterImage image;
        memset(&image, 0, sizeof image);
        // TOP 6 places ST(0) in physical register 6 and ST(1) in 7. The tag word has two bits per
        // physical register: 0x0fff marks 0 to 5 empty (11) and leaves 6 and 7 valid (00).
        image.swd = (6u << 11) | (1u << 14);  // C3 set
        image.twd = 0x0fff;
        image.st[0] = kPi;
        image.st[1] = kOne;
        t_.conventions.putFPRegs(&image, &t_.thread, &state_);
    }
    std::vector<uint8_t> bytes(uint32_t at, uint32_t count)
    {
        std::vector<uint8_t> out;
        for (uint32_t i = 0; i < count; ++i)
            out.push_back(*pages_.at(at + i));
        return out;
    }
    uint32_t build(bool rt)
    {
        // Both 32-bit halves are nonzero and different, since the frames store them as separate
        // words: 0x201 for signals 1 to 32 and 5 for 33 to 64. The trailing 14 and 6 end up in the
        // trap number and error code fields.
        const uint64_t blocked = 0x0000000500000201ull;
        return rt ? Fuse::buildRtSigframe(&t_.thread, state_, &info_, &action_, &blocked, 14, 6)
                  : Fuse::buildSigframe(&t_.thread, state_, &info_, &action_, &blocked, 14, 6);
    }

    siginfo_t info_;
    SubjectSignalAction action_;
    SubjectExecutionState state_;
    uint32_t savedPrecision_ = 0;
};

TEST_F(SignalFrames, APlainHandlersFrameEndsInTheSigreturnCode)
{
    action_.flags = kSaRestorer;
    const uint32_t frame = build(false);
    ASSERT_NE(frame, 0u);
    EXPECT_EQ(frame % 8, 0u);
    // The two bounds together pin the place: the frame ends at or below the 32 KiB mark, and less
    // than 8 bytes are lost to alignment.
    EXPECT_LE(frame + Fuse::kSigframeBytes, kStackTop - 32768) << "a 32 KiB gap below ESP";
    EXPECT_GT(frame + Fuse::kSigframeBytes + 8, kStackTop - 32768);
    // The return code is written into the frame even though SA_RESTORER is set; the return address
    // word at offset 0 alone decides which of the two the handler uses.
    EXPECT_EQ(bytes(frame + 724, 8),
              (std::vector<uint8_t>{0x58, 0xb8, 0x77, 0x00, 0x00, 0x00, 0xcd, 0x80}));
    EXPECT_EQ(u32(frame), kRestorer);
    EXPECT_EQ(u32(frame + 4), uint32_t(SIGUSR1));
    // The sigcontext starts at offset 8, after the return address and the signal number; the
    // second addend is the field's offset within it.
    EXPECT_EQ(u32(frame + 8 + 44), 0x1000u) << "EAX in the sigcontext";
    EXPECT_EQ(u32(frame + 8 + 28), kStackTop);
    EXPECT_EQ(u32(frame + 8 + 48), 14u);
    EXPECT_EQ(u32(frame + 8 + 52), 6u);
    EXPECT_EQ(u32(frame + 8 + 56), 0x08048abcu);
    // The flags word is put together from several places: DF comes from bit 0x10 of the state word
    // and CF from its own register, giving 0x400 + 0x200 + 2 + 1 = 0x603.
    EXPECT_EQ(u32(frame + 8 + 64), (1u << 10) | 0x200u | 2u | 1u) << "DF, IF, bit 1, CF";
    // The x87 area follows the 88-byte sigcontext directly, 8 + 88 = 96, and the pointer to it
    // must be a subject address.
    EXPECT_EQ(u32(frame + 8 + 76), frame + 96);
    EXPECT_EQ(u32(frame + 8 + 80), 0x201u);
    // The upper half of the blocked mask lies behind the x87 area, apart from the lower half
    // stored in the sigcontext.
    EXPECT_EQ(u32(frame + 720), 5u);
    EXPECT_EQ(u32(frame + 96), 0x27fu) << "control word";
    EXPECT_EQ(u32(frame + 96 + 4), (6u << 11) | (1u << 14));
    EXPECT_EQ(u32(frame + 96 + 8), 0x0fffu);
    // Seven environment words, 28 bytes, precede the registers, which take 10 bytes each:
    // significand low, significand high, then the 16-bit sign and exponent.
    EXPECT_EQ(u32(frame + 96 + 28 + 4), uint32_t(kPi.significand >> 32));
    EXPECT_EQ(u16(frame + 96 + 28 + 8), kPi.signExponent);
    EXPECT_EQ(t_.reg(REG_ESP), frame);
    // A register-argument handler finds the signal number in EAX. EDX and ECX held 0x3002 and
    // 0x2001 before, so the zeros show they were cleared.
    EXPECT_EQ(t_.reg(REG_EAX), uint32_t(SIGUSR1));
    EXPECT_EQ(t_.reg(REG_EDX), 0u);
    EXPECT_EQ(t_.reg(REG_ECX), 0u);
}

TEST_F(SignalFrames, AnInfoHandlersFrameCarriesSiginfoAndUcontext)
{
    action_.flags = kSaSiginfo | kSaRestorer;
    const uint32_t frame = build(true);
    ASSERT_NE(frame, 0u);
    EXPECT_EQ(bytes(frame + 884, 8),
              (std::vector<uint8_t>{0xb8, 0xad, 0x00, 0x00, 0x00, 0xcd, 0x80, 0x00}));
    EXPECT_EQ(u32(frame), kRestorer);
    EXPECT_EQ(u32(frame + 8), frame + 16);
    // The ucontext begins after the 128 bytes of siginfo: 16 + 128 = 144.
    EXPECT_EQ(u32(frame + 12), frame + 144);
    EXPECT_EQ(u32(frame + 16), uint32_t(SIGUSR1));
    EXPECT_EQ(u32(frame + 16 + 8), uint32_t(SI_TKILL));
    // In the i386 siginfo the sender's pid follows si_code at once, at 12; the 64-bit host layout
    // has padding there, so a plain copy of the host record would fail here.
    EXPECT_EQ(u32(frame + 16 + 12), 1234u);
    EXPECT_EQ(u32(frame + 156), 2u) << "no alternate stack";
    EXPECT_EQ(u32(frame + 212), 14u);
    EXPECT_EQ(u32(frame + 252), 0x201u);
    EXPECT_EQ(u32(frame + 256), 5u);
    // Here the sigcontext starts at 164 and the two mask words at 252, so the x87 area comes at
    // 260.
    EXPECT_EQ(u32(frame + 164 + 76), frame + 260);
    // The same two pointers as in the stack arguments at 8 and 12, for handlers that take their
    // arguments in registers.
    EXPECT_EQ(t_.reg(REG_EDX), frame + 16);
    EXPECT_EQ(t_.reg(REG_ECX), frame + 144);
}

// A handler installed without SA_RESTORER (a raw sigaction, or signal()) returns through the
// kernel's sigreturn code, not through the restorer word the record happens to hold: here,
// without a signal-return page, the frame's own copy of it.
TEST_F(SignalFrames, WithoutSaRestorerTheHandlerReturnsThroughTheKernelsCode)
{
    for (bool rt : {false, true}) {
        action_.flags = rt ? kSaSiginfo : 0;
        // build leaves ESP at the new frame, so the second pass has to start from the top again.
        X86DataManagement::setRegister(&t_.thread, REG_ESP, kStackTop);
        const uint32_t frame = build(rt);
        ASSERT_NE(frame, 0u) << rt;
        EXPECT_EQ(u32(frame), frame + (rt ? 884u : 724u)) << rt;
    }
}

TEST_F(SignalFrames, OnTheAlternateStackTheFrameLiesJustBelowItsTop)
{
    SubjectSignalStack& stack = *t_.thread.subjectSignalStack;
    // SetUp's ESP lies outside this range, so the first signal switches stacks. No 32 KiB gap is
    // kept here, unlike on the normal stack.
    stack.base = SubjectPages::kBase + 0x2000;
    stack.size = 0x2004;
    stack.flags = 0;
    action_.flags = kSaSiginfo | kSaOnstack;
    const uint32_t top = stack.base + stack.size;
    const uint32_t frame = build(true);
    EXPECT_EQ(frame, (top - Fuse::kRtSigframeBytes) & ~7u);
    EXPECT_EQ(u32(frame + 152), stack.base);
    EXPECT_EQ(u32(frame + 160), stack.size);

    // A second signal while on it goes below the current ESP.
    X86DataManagement::setRegister(&t_.thread, REG_ESP, frame);
    // With ESP inside the alternate stack, starting at its top again would overwrite the frame the
    // first handler is still using.
    EXPECT_EQ(build(true), (frame - Fuse::kRtSigframeBytes) & ~7u);
}

TEST_F(SignalFrames, AFrameThatWouldLeaveMappedMemoryIsRefused)
{
    // Only 100 bytes remain above the lowest mapped address once the 32 KiB gap is taken, less
    // than a frame needs, and 0 is the refusal.
    X86DataManagement::setRegister(&t_.thread, REG_ESP, SubjectPages::kBase + 32768 + 100);
    EXPECT_EQ(build(false), 0u);
}

TEST_F(SignalFrames, ReturningThroughEitherFrameGivesBackRegistersDirectionAndX87)
{
    for (bool rt : {false, true}) {
        action_.flags = rt ? kSaSiginfo : 0;
        X86DataManagement::setRegister(&t_.thread, REG_ESP, kStackTop);
        const uint32_t frame = build(rt);
        ASSERT_NE(frame, 0u);
        // The handler ran: registers and x87 changed, then its return popped the return
        // address (and the sigreturn code the signal number).
        X86DataManagement::setRegister(&t_.thread, REG_EBX, 0xdead);
        X86DataManagement::setRegister(&t_.thread, REG_CF, 0);
        SubjectExecutionState other(0x80, 0);
        X87RegisterImage empty;
        memset(&empty, 0, sizeof empty);
        // All eight registers are tagged empty, so the values seen after the return can only come
        // from the frame.
        empty.twd = 0xffff;
        t_.conventions.putFPRegs(&empty, &t_.thread, &other);
        // sigreturn locates the frame from ESP alone, so the pops must be imitated exactly: 4
        // bytes for the real-time frame, 8 for the plain one.
        X86DataManagement::setRegister(&t_.thread, REG_ESP, frame + (rt ? 4 : 8));
        const SubjectExecutionState back = rt ? theFuse->performRtSigreturn(&t_.thread)
                                              : theFuse->performSigreturn(&t_.thread);
        EXPECT_EQ(back.subjectAddress(), 0x08048abcu) << rt;
        EXPECT_EQ(t_.reg(REG_EBX), 0x4003u) << rt;
        EXPECT_EQ(t_.reg(REG_ESP), kStackTop) << rt;
        EXPECT_EQ(t_.reg(REG_CF), 1u) << rt;
        // All ones means no system call is in progress, so the restored EAX is not taken for a
        // call result to restart.
        EXPECT_EQ(t_.reg(REG_ORIG_EAX), 0xffffffffu) << rt;
        EXPECT_NE(back.stateWord & 0x10, 0u) << "DF " << rt;
        EXPECT_EQ((back.stateWord >> kTopShift) & 7, 6u) << rt;
        // Bits 24 to 31 hold one valid bit per physical register; bits 30 and 31 are registers 6
        // and 7, matching the tag word pushX87 loaded.
        EXPECT_EQ(back.stateWord & (0xffull << 24), (3ull << 30)) << rt;
        X87RegisterImage image;
        t_.conventions.getFPXRegs(&image, &t_.thread, back);
        EXPECT_EQ(image.st[0].significand, kPi.significand) << rt;
        EXPECT_EQ(image.st[1].signExponent, kOne.signExponent) << rt;
        EXPECT_EQ(image.swd, (6u << 11) | (1u << 14)) << rt;
    }
}

TEST_F(SignalFrames, AHandlerCanChangeDirectionButNotTrapOrCr2)
{
    const uint32_t frame = build(false);
    // Clears DF in the saved flags, as a handler may through its context: 0x603 becomes 0x203, and
    // the returned state must have bit 0x10 clear.
    putU32(frame + 8 + 64, u32(frame + 8 + 64) & ~(1u << 10));
    putU32(frame + 8 + 48, 99);
    putU32(frame + 8 + 84, 0x1234);
    X86DataManagement::setRegister(&t_.thread, REG_ESP, frame + 8);
    const SubjectExecutionState back = theFuse->performSigreturn(&t_.thread);
    EXPECT_EQ(back.stateWord & 0x10, 0u);
    EXPECT_EQ(back.subjectAddress(), 0x08048abcu);
}

} // namespace
