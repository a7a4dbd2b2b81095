// Where a block-cache repository keeps its files and what limits it has. The base is the plain
// repository's: no directory of its own, disabled.
#ifndef HELIART_TRANSLATIONDATAMANAGER_COMMON_SBCCACHELOCATION_H
#define HELIART_TRANSLATIONDATAMANAGER_COMMON_SBCCACHELOCATION_H

#include <stdint.h>

class SbcCacheLocation {
public:
    SbcCacheLocation() {}
    virtual ~SbcCacheLocation() {}
    SbcCacheLocation(const SbcCacheLocation&) = delete;
    SbcCacheLocation& operator=(const SbcCacheLocation&) = delete;

    virtual const char* getProgramPath();
    virtual const char* getDirectory() { return "/tmp/"; }
    virtual uint64_t getPoolPlacement() { return 0; }
    virtual uint64_t getAddressHint() { return 0; }
    virtual bool isEnabled() { return false; }
    virtual uint32_t getPoolSizeClass() { return 3; }
    virtual uint32_t getMaxLibraries() { return 0; }
    virtual double getWriteFactor() { return 1.0; }
    virtual bool isLoggingEnabled() { return false; }
};

// The cache directory of one subject program. With createDirectories the directory and the
// program's own below it are made, private to the user.
class SbcProgramCacheDirectory : public SbcCacheLocation {
public:
    static constexpr int kPathSize = 4096;

    // baseDirectory null: "/tmp/velloc_caches/".
    SbcProgramCacheDirectory(bool createDirectories, const char* baseDirectory);

    const char* getProgramPath() override { return programName_; }
    const char* getDirectory() override { return directory_; }
    bool isEnabled() override { return enabled_; }
    uint32_t getMaxLibraries() override { return 200; }
    double getWriteFactor() override { return 1.1; }
    bool isLoggingEnabled() override { return createDirectories_; }

private:
    void prepareDirectories(const char* baseDirectory);
    bool makePrivateDirectory(const char* path);

    char directory_[kPathSize];
    char programName_[kPathSize];
    bool enabled_;
    bool createDirectories_;
};

// A directory the user may trust: a real directory (not a link) of this user that no one
// else can write to.
bool isOwnPrivateDirectory(const char* path);
// A regular file of this user that no one else can write to, not reached through a link.
bool isOwnUnsharedFile(int fd);

#endif
