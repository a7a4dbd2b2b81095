// A subject thread for system-call tests: a register block, the i386 conventions, and the six
// argument registers and orig_eax set as the int 0x80 entry leaves them.
#ifndef HELIART_TESTS_UNIT_SYSCALLS_SYSCALLTESTSUPPORT_H
#define HELIART_TESTS_UNIT_SYSCALLS_SYSCALLTESTSUPPORT_H

#include "fuse/Slinux/SubjectConventions.h"
#include "irConstructor/Sx86/X86DataManagement.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

#include <gtest/gtest.h>

#include <stdint.h>

class SyscallThread {
public:
    SyscallThread() : thread(false)
    {
        thread.allocateRegisterBlock();
        thread.signalActions = nullptr;
        saved_ = subjectConventions;
        subjectConventions = &conventions;
    }
    ~SyscallThread() { subjectConventions = saved_; }

    // orig_eax, EBX..EBP, and EAX preset to -38 as the entry leaves it.
    void setCall(uint32_t number, const uint32_t (&args)[6])
    {
        static const RegisterID kArgs[] = {REG_EBX, REG_ECX, REG_EDX, REG_ESI, REG_EDI, REG_EBP};
        X86DataManagement::setRegister(&thread, REG_ORIG_EAX, number);
        X86DataManagement::setRegister(&thread, REG_EAX, uint32_t(-38));
        for (int i = 0; i < 6; ++i)
            X86DataManagement::setRegister(&thread, kArgs[i], args[i]);
    }

    uint32_t reg(RegisterID r)
    {
        return X86DataManagement::getRegisterFromFlagsWord(&thread, nullptr, false, r, 0);
    }

    ThreadContext thread;
    SubjectConventions conventions;

private:
    SubjectConventions* saved_;
};

#endif
