// The builder of an x86 core image for the subject process, and its writer.
#ifndef HELIART_FUSE_SLINUX_SX86_COREFILEGENERATOR_H
#define HELIART_FUSE_SLINUX_SX86_COREFILEGENERATOR_H

#include <signal.h>
#include <stdint.h>

class ThreadContext;

class CoreFileGenerator {
public:
    virtual ~CoreFileGenerator() = default;
    // The whole image, with `thread` as the crashing thread; a size cap of 0 means no limit.
    // True when the image is complete.
    virtual bool generateCore(ThreadContext* thread, const siginfo_t* info, uint64_t sizeCap) = 0;
    // Writes the image to `name` with mode 0600; false without an image or on failure.
    virtual bool writeCore(const char* name) = 0;
};

// A generator for one default action, or null when none can be made.
CoreFileGenerator* createCoreFileGenerator();

#endif
