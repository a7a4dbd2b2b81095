// The Linux rules for the subject's environment on the first launch of an exec chain.
#ifndef HELIART_FUSE_SLINUX_LINUXENVIRONMENT_H
#define HELIART_FUSE_SLINUX_LINUXENVIRONMENT_H

#include "fuse/common/Environment.h"

class LinuxEnvironment : public Environment {
public:
    ~LinuxEnvironment() override;
    void prepareSubjectEnvironment(bool firstLaunch) override;
};

class LinuxX86Environment : public LinuxEnvironment {
public:
    ~LinuxX86Environment() override;
};

// The one instance of the process; split once at start-up.
extern LinuxX86Environment processEnvironment;

#endif
