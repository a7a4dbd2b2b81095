// Register identities: x86 homes r24-r31, CTR, register classes, saved-context slots.
#include "BackEndTestSupport.h"

#include "codeGenerator/common/GenericRegisterManagement.h"

namespace {

// Pins down the register numbering that generated code depends on. The first tests check the
// mapping between x86 register numbers and their PowerPC homes in both directions, then numbers
// outside it, the counter register and the fixed roles. The fixture tests at the end check how the
// back end maps front-end register classes to its own classes and their widths.
typedef GenericRegisterManagement G;

TEST(RegisterIdentity, EaxToEdiLiveInR24ToR31)
{
    for (uint32_t n = 0; n < 8; ++n) {
        EXPECT_EQ(24 + n, G::subjectRegisterHome(n));
        EXPECT_EQ(n, G::subjectRegisterOfHome(24 + n));
        EXPECT_EQ(n, G::subjectRegisterIndex(n));
        EXPECT_TRUE(G::isSubjectHomeRegister(24 + n));
        EXPECT_TRUE(G::isSubjectRegister(n));
    }
    EXPECT_EQ(ppcreg::kEax, G::subjectRegisterHome(0));
    EXPECT_EQ(ppcreg::kEdi, G::subjectRegisterHome(7));
}

TEST(RegisterIdentity, EverythingElseHasNoHome)
{
    // 8 is the first number past the valid range. 0xFFFFFFFF catches unchecked arithmetic, since
    // 24 + 0xFFFFFFFF wraps to 23.
    for (uint32_t n : {8u, 181u, 2046u, 0xFFFFFFFFu}) {
        EXPECT_EQ(kNoRegister, G::subjectRegisterHome(n)) << n;
        EXPECT_EQ(kNoRegister, G::subjectRegisterIndex(n)) << n;
        EXPECT_FALSE(G::isSubjectRegister(n)) << n;
    }
    // 23 and 32 are the neighbours of the home range on either side.
    for (TRegID t : {0u, 23u, 32u, 56u, 96u, 2046u}) {
        EXPECT_EQ(kNoRegister, G::subjectRegisterOfHome(t)) << t;
        EXPECT_FALSE(G::isSubjectHomeRegister(t)) << t;
    }
}

TEST(RegisterIdentity, CtrIs96AndReadsFromSavedSlot35)
{
    EXPECT_EQ(96u, G::getCounterRegister());
    EXPECT_TRUE(G::isCounterRegister(96));
    EXPECT_FALSE(G::isCounterRegister(25));
    // CTR's number differs from its slot; the other numbers tried below map to themselves.
    EXPECT_EQ(35u, G::savedContextSlot(96));
    for (TRegID t : {0u, 12u, 31u, 32u, 33u, 42u})
        EXPECT_EQ(t, G::savedContextSlot(t));
}

TEST(RegisterIdentity, FixedRolesOfGeneratedCode)
{
    EXPECT_EQ(3u, ppcreg::kBlock);
    EXPECT_EQ(4u, ppcreg::kThreadContext);
    // The same r10 that the load-immediate sequences use to build the upper half.
    EXPECT_EQ(10u, ppcreg::kImmediateScratch);
    EXPECT_EQ(11u, ppcreg::kExitScratch);
    EXPECT_EQ(12u, ppcreg::kRegisterBlock);
    EXPECT_EQ(20u, ppcreg::kCallTarget);
    EXPECT_EQ(22u, ppcreg::kPageWindowTable);
    EXPECT_EQ(23u, ppcreg::kSubjectMemoryBase);
    EXPECT_EQ(ppcreg::kEcx, G::subjectRegisterHome(1));
    EXPECT_EQ(96u, ppcreg::kCtr);
}

class BackEndRegTypeTest : public WordBufferFixture {};

TEST_F(BackEndRegTypeTest, FrontEndClassesMapToGeneralOrFloatingRegisters)
{
    struct Case {
        FrontEndRegType frontEnd;
        BackEndRegType backEnd;
    } cases[] = {{kFrontEndInteger32, kBackEndGeneral},
                 {kFrontEndX87, kBackEndFloating},
                 {kFrontEndFloat, kBackEndFloating},
                 {kFrontEndMmx, kBackEndGeneral}};
    // Both values of the flag must give the same class.
    for (const Case& c : cases) {
        EXPECT_EQ(c.backEnd, backEnd_.getBackEndRegType(c.frontEnd, false)) << c.frontEnd;
        EXPECT_EQ(c.backEnd, backEnd_.getBackEndRegType(c.frontEnd, true)) << c.frontEnd;
    }
    EXPECT_EQ(64u, BackEnd::getBackEndRegTypeBits(kBackEndGeneral));
    EXPECT_EQ(64u, BackEnd::getBackEndRegTypeBits(kBackEndFloating));
    EXPECT_EQ(0u, BackEnd::getBackEndRegTypeBits(BackEndRegType(2)));
}

TEST_F(BackEndRegTypeTest, AnUnknownFrontEndClassIsFatal)
{
    // The call has to end the process with status 1, so it runs in a child process and the test
    // itself survives.
    EXPECT_EXIT(backEnd_.getBackEndRegType(kFrontEndOther, false), ::testing::ExitedWithCode(1),
                "");
}

} // namespace
