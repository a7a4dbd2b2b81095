// The process-environment object: what the file examination and the file helpers ask of it.
#ifndef HELIART_FUSE_SLINUX_FUSE_H
#define HELIART_FUSE_SLINUX_FUSE_H

#include "fuse/common/BaseFuse.h"

#include <stdint.h>

class VellocServerChannel;

class Fuse : public BaseFuse {
public:
    explicit Fuse(const char* programPath);
    ~Fuse() override;

    // /proc paths go to the /proc redirection; other paths are copied unchanged.
    int translateSpecialPath(const char* path, char* out, size_t outSize, int* mode) override;
    int hostSigaction(int signo, const struct sigaction* act, struct sigaction* old) override;
    virtual const char* getInterpreterFsRoot();

    // True for the machine code of the subject (EM_386).
    bool isSubjectMachineType(uint32_t machine) const;

    const char* getProgramPath() const { return programPath; }
    VellocServerChannel* getDaemonChannel() const { return daemonChannel; }
    void setDaemonChannel(VellocServerChannel* channel) { daemonChannel = channel; }

private:
    char* programPath;
    VellocServerChannel* daemonChannel;
};

// The one process object; null until start-up creates it.
extern Fuse* theFuse;

// Where an ELF program's loader is looked for when the world root is empty.
extern char* FU_INTERPRETER_FSROOT;

#endif
