// TEMPORARY: least bodies of the start's neighbours until the daemon channel, the default
// signal handlers, the descriptor table's adoption hooks, ptrace and the start-up examination
// are linked in. Each does nothing, except the examination, which only checks that the
// program can be opened, and the ptrace state, which keeps the thread untraced.
#include "fuse/Slinux/MachineStartHooks.h"

#include "errorManager/tamber/ErrorReporterTamber.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

class InterimMachineStartHooks : public MachineStartHooks {
public:
    void createDaemonChannel(Fuse*) override {}
    void takeOverClientIdentity(Fuse*, uint64_t, uint64_t) override {}
    void startListener(Fuse*, ThreadContext*) override {}
    void letListenerStart(Fuse*) override {}
    void takeOverPtraceState(ThreadContext*, const ExecHandOver&) override {}
    const char* examineProgram(Fuse*, const char* jailedPath, int descriptor) override
    {
        if (descriptor != -1)
            return jailedPath;
        int fd = open(jailedPath, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                             "Error - couldn't open the subject elf file %s.",
                                             jailedPath);
        else
            close(fd);
        return jailedPath;
    }
    void registerDefaultHandlers(ThreadContext*) override {}
    void adoptInheritedDescriptors(ThreadContext*) override {}
    void traceExecve(ThreadContext*, SubjectExecutionState*) override {}
};

InterimMachineStartHooks interimHooks;
MachineStartHooks* currentHooks = &interimHooks;

} // namespace

MachineStartHooks* machineStartHooks()
{
    return currentHooks;
}

void setMachineStartHooks(MachineStartHooks* hooks)
{
    currentHooks = hooks != nullptr ? hooks : &interimHooks;
}
