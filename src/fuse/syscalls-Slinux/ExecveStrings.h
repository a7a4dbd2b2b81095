// The argument and environment strings of an execve, copied out of subject memory before
// anything of the process is changed.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_EXECVESTRINGS_H
#define HELIART_FUSE_SYSCALLS_SLINUX_EXECVESTRINGS_H

#include "translationDataManager/common/SubjectAddress.h"

#include <stdint.h>

class ArgumentList;
class ThreadContext;

class ExecveStrings {
public:
    // The longest string the i386 kernel takes, its NUL included (MAX_ARG_STRLEN).
    static constexpr uint32_t kMaxStringSize = 131072;

    // `room`: bytes the strings and their pointers may take in the new program's stack.
    explicit ExecveStrings(uint64_t room) : room_(room) {}

    // Appends owned copies of the strings of the NULL-terminated pointer array at `array` to
    // `list`. Every pointer and every string byte is read only after its subject page has
    // been found readable. 0, EFAULT, or E2BIG once the room is used up or one string is too
    // long.
    int copyArray(ThreadContext* thread, SubjectAddress array, ArgumentList* list);

    // The room of the next translator's start-up: what Linux leaves to arguments and
    // environment under the stack limit (MachineStart::argumentRoom).
    static uint64_t startupRoom();

private:
    int measure(ThreadContext* thread, SubjectAddress address, uint32_t* size);

    uint64_t room_;
};

#endif
