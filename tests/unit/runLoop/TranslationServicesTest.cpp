// What translation control answers the front end: address annotations and whether subject
// memory is reached directly under the translation's captured mode key.
#include <gtest/gtest.h>

#include "runLoop/loop/ControlledTranslationServices.h"
#include "runLoop/loop/GenController.h"
#include "runLoop/loop/TranslationControl.h"
#include "translationDataManager/common/TargetCodeProfile.h"
#include "translationDataManager/common/TargetCodeProfileTable.h"

namespace {

// Sets up the global translation controller by hand and checks the answers that the front end gets
// through the X86TranslationServices interface. Annotations, the captured memory mode key and the
// current block profile all live in genController, and the services look them up at each call. A
// block's fault history becomes visible only after takeBlockProfile has been called for that
// block.
class TranslationServicesTest : public ::testing::Test {
protected:
    // The controller outlives a test, so whatever is left in it would change the next test's
    // answers. A first profile word of all ones with a zero second word stands for no profile
    // taken.
    void TearDown() override
    {
        genController.annotations.clear();
        genController.subjectMemoryModeKey[0] = genController.subjectMemoryModeKey[1] = 0;
        currentSubjectMemoryModeKey[0] = currentSubjectMemoryModeKey[1] = 0;
        genController.currentBlockProfile[0] = ~uint64_t(0);
        genController.currentBlockProfile[1] = 0;
        genController.currentFaultHistory = 0;
    }
    X86TranslationServices& services = controlledTranslationServices;
};

// Zero is the answer for an address without an annotation, and the match is exact: 0x08048001 gets
// nothing from its neighbour at 0x08048000.
TEST_F(TranslationServicesTest, AnnotatedAddressesGiveTheirValueOthersZero)
{
    EXPECT_EQ(0u, services.lookUpAnnotation(0x08048000)) << "no annotations at all";
    ASSERT_TRUE(genController.annotations.annotate(0x08048000, 7));
    ASSERT_TRUE(genController.annotations.annotate(0xfffffff0, 9));
    ASSERT_TRUE(genController.annotations.annotate(0x08048000, 8));
    EXPECT_EQ(2u, genController.annotations.count()) << "a second value replaces the first";
    EXPECT_EQ(8u, services.lookUpAnnotation(0x08048000));
    EXPECT_EQ(9u, services.lookUpAnnotation(0xfffffff0));
    EXPECT_EQ(0u, services.lookUpAnnotation(0x08048001));
}

TEST_F(TranslationServicesTest, FullAnnotationListRefusesNewAddressesButKeepsReplacing)
{
    for (uint32_t i = 0; i < AddressAnnotations::kCapacity; ++i)
        ASSERT_TRUE(genController.annotations.annotate(0x1000 + i, i + 1));
    EXPECT_FALSE(genController.annotations.annotate(0x9000, 1));
    EXPECT_TRUE(genController.annotations.annotate(0x1000, 42));
    EXPECT_EQ(42u, services.lookUpAnnotation(0x1000));
    // Values are the index plus one, so finding the capacity at index 63 means that the list holds
    // 64 entries, and that replacing the first left the last alone.
    EXPECT_EQ(AddressAnnotations::kCapacity, services.lookUpAnnotation(0x1000 + 63));
    EXPECT_EQ(0u, services.lookUpAnnotation(0x9000));
}

TEST_F(TranslationServicesTest, SubjectMemoryIsDirectOnlyUnderTheCapturedKey)
{
    // Equality decides, not whether a key is zero: a captured 5 with a current 5 is direct, while
    // 0 against 5 is not, in either direction.
    struct Case {
        uint32_t captured, current;
        bool direct;
    } const cases[] = {{0, 0, true}, {5, 5, true}, {0, 5, false}, {5, 0, false}};
    for (const Case& c : cases) {
        genController.subjectMemoryModeKey[0] = c.captured;
        currentSubjectMemoryModeKey[0] = c.current;
        // The second word does not take part.
        currentSubjectMemoryModeKey[1] = 77;
        EXPECT_EQ(c.direct, services.subjectMemoryIsDirect())
            << "captured " << c.captured << " current " << c.current;
    }
}

// The front end reads, for each instruction, what the block's own profile recorded for it; a
// group member is built with its own profile, not the group's first block's.
TEST_F(TranslationServicesTest, FaultHistoryComesFromTheProfileOfTheBlockBeingBuilt)
{
    // Plain storage stands in for two blocks, because the test needs only their distinct
    // addresses, which are the keys of the profile table.
    alignas(64) static char blocks[2][64];
    const BasicBlock* first = reinterpret_cast<const BasicBlock*>(blocks[0]);
    const BasicBlock* member = reinterpret_cast<const BasicBlock*>(blocks[1]);
    TargetCodeProfileTable::findOrCreate(reinterpret_cast<uint64_t>(first))->merge(0x08048010, 1);
    TargetCodeProfileTable::findOrCreate(reinterpret_cast<uint64_t>(member))->merge(0x08048020, 2);

    EXPECT_EQ(0u, services.faultHistoryAt(0x08048010)) << "no block profile taken";
    takeBlockProfile(first);
    EXPECT_EQ(1u, services.faultHistoryAt(0x08048010));
    EXPECT_EQ(1u, genController.currentFaultHistory);
    // A lookup that finds nothing also overwrites currentFaultHistory with zero, so the value of
    // the previous instruction does not linger.
    EXPECT_EQ(0u, services.faultHistoryAt(0x08048020));
    EXPECT_EQ(0u, genController.currentFaultHistory);
    takeBlockProfile(member);
    EXPECT_EQ(2u, services.faultHistoryAt(0x08048020));
    EXPECT_EQ(0u, services.faultHistoryAt(0x08048010));
}

}  // namespace
