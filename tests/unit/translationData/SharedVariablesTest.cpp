// Variables shared with generated code: byte order by swap mode, and the fatal report before the
// swap mode is configured.
#include "errorManager/tamber/ErrorManagerSwitches.h"
#include "subjectMachineStateManager/common/SwapMode.h"
#include "translationDataManager/common/BasicBlock.h"
#include "translationDataManager/common/TCAccessedVariable.h"

#include "SwapModeScope.h"

#include <gtest/gtest.h>

#include <string.h>

namespace {

// Checks which bytes TCAccessedVariable keeps in memory under each swap mode, and that using it
// before a mode is configured ends the process. Tests put a mode in force with SwapModeScope,
// build or assign a variable, then compare its raw storage with an expected array. Host order is
// expected to give the most significant byte first and reversed order the least significant first.
template <typename T>
void storedBytes(const TCAccessedVariable<T>& variable, uint8_t* out)
{
    memcpy(out, variable.storage(), sizeof(T));
}

TEST(TCAccessedVariable, ByteReversedModeReversesEveryByte)
{
    SwapModeScope scope(SWAP_MODE_BYTE_REVERSED);
    TCAccessedVariable<BasicBlock*> pointer(reinterpret_cast<BasicBlock*>(0x0102030405060708ull));
    uint8_t bytes[8];
    storedBytes(pointer, bytes);
    const uint8_t reversed[8] = {8, 7, 6, 5, 4, 3, 2, 1};
    EXPECT_EQ(0, memcmp(reversed, bytes, 8));
    EXPECT_EQ(reinterpret_cast<BasicBlock*>(0x0102030405060708ull), pointer.get());

    TCAccessedVariable<unsigned int> word(0x01020304u);
    // Overwrites the first four of the eight bytes, so the comparison below stops at 4.
    storedBytes(word, bytes);
    const uint8_t reversedWord[4] = {4, 3, 2, 1};
    EXPECT_EQ(0, memcmp(reversedWord, bytes, 4));
    EXPECT_EQ(0x01020304u, static_cast<unsigned int>(word));
}

TEST(TCAccessedVariable, HostOrderModeStoresBytesUnchanged)
{
    SwapModeScope scope(SWAP_MODE_HOST_ORDER);
    // Starts at zero and assigns afterwards, so the bytes checked come from operator= and not from
    // the constructor.
    TCAccessedVariable<unsigned int> word(0u);
    word = 0x01020304u;
    uint8_t bytes[4];
    storedBytes(word, bytes);
    const uint8_t same[4] = {1, 2, 3, 4};
    EXPECT_EQ(0, memcmp(same, bytes, 4));
}

TEST(TCAccessedVariable, NullIsTheSameInBothModes)
{
    for (uint32_t mode : {SWAP_MODE_HOST_ORDER, SWAP_MODE_BYTE_REVERSED}) {
        SwapModeScope scope(mode);
        // The non-null start value means the zero below can come only from the assignment.
        TCAccessedVariable<Partition*> link(reinterpret_cast<Partition*>(1));
        link = nullptr;
        uint64_t raw;
        memcpy(&raw, link.storage(), 8);
        EXPECT_EQ(0u, raw);
    }
}

TEST(TCAccessedVariableDeathTest, WriteBeforeTheSwapModeIsConfiguredIsFatal)
{
    // The report is a warning-log type: written only while warnings are shown, then exit 1.
    EXPECT_EXIT(
        {
            SHOW_WARNINGS = true;
            swapMode = SWAP_MODE_UNCONFIGURED;
            TCAccessedVariable<unsigned int> word(5u);
        },
        ::testing::ExitedWithCode(1), "accessed before the swap mode has been configured");
    // The mode changes after construction, so the assignment runs under mode 7. Both statements
    // run in a child process, which keeps their changes to swapMode out of later tests.
    EXPECT_EXIT(
        {
            TCAccessedVariable<Partition*> link(nullptr);
            swapMode = 7;
            link = reinterpret_cast<Partition*>(8);
        },
        ::testing::ExitedWithCode(1), "");
}

TEST(TCAccessedVariable, AssignmentReportNamesTheOperationAsReturningT)
{
    char buffer[256];
    EXPECT_STREQ("T& TCAccessedVariable<T>::operator=(const T&) [with T = Partition*]",
                 assignmentSignature(
                     "TCAccessedVariable<T>& TCAccessedVariable<T>::operator=(const T&) "
                     "[with T = Partition*]",
                     buffer, sizeof buffer));
}

}  // namespace
