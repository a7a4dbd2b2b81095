// The integer operations over assembled x86 cases, their IR run by the reference evaluator.
#include "X86BlockHarness.h"
#include "X86OperationCases.h"

#include "subjectMachineStateManager/common/RegisterID.h"

namespace {

TEST(X86Operations, Placeholder)
{
    X86BlockHarness h;
    ASSERT_TRUE(h.build(kOperationCases, kOperationCaseBytes, "nop"));
}

} // namespace
