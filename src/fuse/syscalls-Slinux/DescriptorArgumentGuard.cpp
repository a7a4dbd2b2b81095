// The program's calls name only its own descriptors.
#include "fuse/syscalls-Slinux/DescriptorArgumentGuard.h"

#include "fuse/Slinux-Sx86/Fuse.h"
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

uint32_t argumentOf(ThreadContext* t, unsigned position)
{
    return subjectConventions->getSyscallArg(t, position);
}

int64_t joinedArguments(ThreadContext* t, unsigned low)
{
    return int64_t(uint64_t(argumentOf(t, low + 1)) << 32 | argumentOf(t, low));
}

bool unreadable(ThreadContext* t, uint32_t address, uint32_t length)
{
    return address != 0 && !theFuse->validateSubjectRange(t, address, length, true, false);
}

// What Linux refuses in a call's other arguments before it looks at the descriptor: that error
// is the answer for a bad descriptor too. 0 when nothing is.
int refusalBeforeDescriptors(ThreadContext* t, uint32_t number)
{
    constexpr uint32_t kCloseOnExec = 02000000;
    switch (number) {
    case 93: // ftruncate: a negative length
        return int32_t(argumentOf(t, 2)) < 0 ? EINVAL : 0;
    case 180: // pread64, pwrite64: a negative offset
    case 181:
        return joinedArguments(t, 4) < 0 ? EINVAL : 0;
    case 187: // sendfile, sendfile64: the offset is read first
        return unreadable(t, argumentOf(t, 3), 4) ? EFAULT : 0;
    case 194: // ftruncate64
        return joinedArguments(t, 2) < 0 ? EINVAL : 0;
    case 239:
        return unreadable(t, argumentOf(t, 3), 8) ? EFAULT : 0;
    case 299: // futimesat, utimensat on the descriptor: the times are read first
        return unreadable(t, argumentOf(t, 3), 16) ? EFAULT : 0;
    case 320:
        return unreadable(t, argumentOf(t, 3), 16) ? EFAULT : 0;
    case 330: // dup3: unknown flags, or the same descriptor twice
        return (argumentOf(t, 3) & ~kCloseOnExec) != 0 || argumentOf(t, 1) == argumentOf(t, 2)
                   ? EINVAL
                   : 0;
    default:
        return 0;
    }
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
    if (owns(t, row->first) && owns(t, row->second))
        return 0;
    const int earlier = refusalBeforeDescriptors(t, number);
    return earlier != 0 ? earlier : EBADF;
}
