// The program's calls name only its own descriptors.
#include "fuse/syscalls-Slinux/DescriptorArgumentGuard.h"

#include "fuse/Slinux/DescriptorEntries.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

#include <errno.h>

namespace {

enum DescriptorForm : uint8_t { kPlain, kPathless };

struct DescriptorRow {
    uint32_t number;
    uint8_t first;
    uint8_t second;
    DescriptorForm form;
};

constexpr DescriptorRow kRows[] = {
#define DESCRIPTOR_ARGUMENTS(number, name, first, second, form) {number, first, second, form},
#include "fuse/syscalls-Slinux/DescriptorArguments.def"
#undef DESCRIPTOR_ARGUMENTS
};

constexpr bool rowsAreOrdered()
{
    for (uint32_t i = 1; i < sizeof kRows / sizeof kRows[0]; ++i) {
        if (kRows[i].number <= kRows[i - 1].number)
            return false;
    }
    return true;
}
static_assert(rowsAreOrdered(), "one row per call, in number order");

const DescriptorRow* rowFor(uint32_t number)
{
    for (const DescriptorRow& row : kRows) {
        if (row.number == number)
            return &row;
        if (row.number > number)
            break;
    }
    return nullptr;
}

bool owns(ThreadContext* t, unsigned position)
{
    if (position == 0)
        return true;
    return isProgramDescriptor(t, int(subjectConventions->getSyscallArg(t, position)));
}

} // namespace

bool isProgramDescriptor(ThreadContext* t, int fd)
{
    return descriptorEntries::hasEntry(t, fd);
}

int checkDescriptorArguments(ThreadContext* t, uint32_t number)
{
    if (t == nullptr || t->descriptorTable == nullptr)
        return 0;
    const DescriptorRow* row = rowFor(number);
    if (row == nullptr)
        return 0;
    if (row->form == kPathless && subjectConventions->getSyscallArg(t, 2) != 0)
        return 0;
    return owns(t, row->first) && owns(t, row->second) ? 0 : EBADF;
}
