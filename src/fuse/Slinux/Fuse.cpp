// The process-environment object: what the file examination and the file helpers ask of it.
#include "fuse/Slinux/Fuse.h"
#include "fuse/Slinux/ProcPathRedirection.h"

#include "fuse/common/PathComparison.h"

#include <elf.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

// Holds the process object's own copy of the program path and answers questions about the subject,
// passing special paths to the /proc redirection and signal actions to the host's sigaction.
Fuse* theFuse = nullptr;
char* FU_INTERPRETER_FSROOT = nullptr;

Fuse::Fuse(const char* path) : programPath(strdup(path)), daemonChannel(nullptr) {}

Fuse::~Fuse()
{
    free(programPath);
}

int Fuse::translateSpecialPath(const char* path, char* out, size_t outSize, int* mode)
{
    return ProcFileDescriptor::redirectPath(path, out, outSize, mode);
}

int Fuse::hostSigaction(int signo, const struct sigaction* act, struct sigaction* old)
{
    return sigaction(signo, act, old);
}

const char* Fuse::getInterpreterFsRoot()
{
    // An unset root is given as empty text, so callers get a string in either case.
    return FU_INTERPRETER_FSROOT ? FU_INTERPRETER_FSROOT : "";
}

bool Fuse::isSubjectMachineType(uint32_t machine) const
{
    return machine == EM_386;
}
