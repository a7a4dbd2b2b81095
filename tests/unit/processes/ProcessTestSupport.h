// A registered subject thread for the process-call tests: subject pages, the calling host
// thread's context entered in the thread manager, and calls made through the handlers.
#ifndef HELIART_TESTS_UNIT_PROCESSES_PROCESSTESTSUPPORT_H
#define HELIART_TESTS_UNIT_PROCESSES_PROCESSTESTSUPPORT_H

#include "HostThreadState.h"
#include "SubjectPages.h"
#include "SyscallTestSupport.h"

#include "fuse/syscalls-Slinux/SyscallHandler.h"
#include "subjectMachineStateManager/common/ThreadManager.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

// Subject memory accesses of the tests: little-endian words at the host bytes of the pages.
inline void storeTestWord(const SubjectPages& pages, SubjectAddress address, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        pages.at(address + i)[0] = uint8_t(value >> (8 * i));
}

inline uint32_t loadTestWord(const SubjectPages& pages, SubjectAddress address)
{
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= uint32_t(pages.at(address + i)[0]) << (8 * i);
    return value;
}

// A thread context entered in the process's thread manager under the calling host thread.
class RegisteredThread : public SyscallThread {
public:
    RegisteredThread()
    {
        if (threadManager == nullptr)
            threadManager = new ThreadManager();
        threadManager->addContext(&thread);
    }
    ~RegisteredThread() { threadManager->removeContext(&thread); }

    SyscallReturn call(SyscallHandlerFunction handler, uint32_t number,
                       const uint32_t (&args)[6], bool* isError)
    {
        setCall(number, args);
        *isError = false;
        return handler(&thread, isError);
    }
};

// A context the handler may free (an exit or a failed clone destroys it), entered in the thread
// manager; the conventions are the calling test's.
inline ThreadContext* newRegisteredContext()
{
    if (threadManager == nullptr)
        threadManager = new ThreadManager();
    ThreadContext* t = new ThreadContext(false);
    t->allocateRegisterBlock();
    t->signalActions = nullptr;
    threadManager->addContext(t);
    return t;
}

inline void setCallOf(ThreadContext* t, uint32_t number, const uint32_t (&args)[6])
{
    static const RegisterID kArgs[] = {REG_EBX, REG_ECX, REG_EDX, REG_ESI, REG_EDI, REG_EBP};
    X86DataManagement::setRegister(t, REG_ORIG_EAX, number);
    X86DataManagement::setRegister(t, REG_EAX, uint32_t(-38));
    for (int i = 0; i < 6; ++i)
        X86DataManagement::setRegister(t, kArgs[i], args[i]);
}

#endif
