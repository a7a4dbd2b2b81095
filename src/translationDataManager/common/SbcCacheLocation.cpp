// Cache locations: the plain one and the per-program directory of the file method.
#include "translationDataManager/common/SbcCacheLocation.h"

#include "configuration/VellocConfig.h"
#include "errorManager/tamber/ErrorReporterTamber.h"

#include <errno.h>
#include <fcntl.h>
#include <libgen.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

// Works out which directory a subject program's caches go into and whether that directory may be
// used. The constructor cuts the program's file name out of its path and, when asked to create
// directories, makes a base directory and one for the program below it, then probes it with a
// file. A failed step warns and clears enabled_, and the remaining steps still run. The two
// ownership checks are free functions, so code that opens cache files elsewhere can apply them
// too.
const char* SbcCacheLocation::getProgramPath()
{
    if (vellocConfig == nullptr || vellocConfig->subjectProgramPath == nullptr)
        return "";
    return vellocConfig->subjectProgramPath;
}

bool isOwnPrivateDirectory(const char* path)
{
    // Without its trailing slashes, so that a link in its place is seen and not followed.
    char bare[SbcProgramCacheDirectory::kPathSize];
    snprintf(bare, sizeof bare, "%s", path);
    // Stops at length 1, so "/" stays "/" while "/tmp/x//" becomes "/tmp/x".
    for (size_t length = strlen(bare); length > 1 && bare[length - 1] == '/'; length--)
        bare[length - 1] = '\0';
    struct stat status;
    return lstat(bare, &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == geteuid() &&
           (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool isOwnUnsharedFile(int fd)
{
    struct stat status;
    return fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == geteuid() &&
           (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

SbcProgramCacheDirectory::SbcProgramCacheDirectory(bool createDirectories,
                                                   const char* baseDirectory)
    : enabled_(true), createDirectories_(createDirectories)
{
    // Without createDirectories the path stays an empty string and nothing is made on disk.
    directory_[0] = '\0';
    char copy[kPathSize];
    // The qualified call bypasses this class's override, which returns programName_ before it is
    // filled. basename may change its argument, hence the copy; "/usr/bin/tool" gives "tool".
    snprintf(copy, sizeof copy, "%s", SbcCacheLocation::getProgramPath());
    snprintf(programName_, sizeof programName_, "%s", basename(copy));
    if (createDirectories_)
        prepareDirectories(baseDirectory != nullptr ? baseDirectory : "/tmp/velloc_caches/");
}

bool SbcProgramCacheDirectory::makePrivateDirectory(const char* path)
{
    // Private to the user, and only trusted when it really is the user's own: a directory or
    // link planted in a shared place must not receive or supply cache files.
    if (mkdir(path, 0700) != 0 && errno != EEXIST) {
        ErrorReporterTamber::reportError(
            SEVERITY_WARNING, ERROR_TYPE_GENERAL,
            "Creation of %s with permissions 0%o failed with error %d.  Block caches will be "
            "disabled.\n",
            path, 0700, errno);
        return false;
    }
    if (!isOwnPrivateDirectory(path)) {
        // No system call has failed at this point, so errno would be stale; EPERM is reported in
        // its place.
        ErrorReporterTamber::reportError(
            SEVERITY_WARNING, ERROR_TYPE_GENERAL,
            "Creation of %s with permissions 0%o failed with error %d.  Block caches will be "
            "disabled.\n",
            path, 0700, EPERM);
        return false;
    }
    return true;
}

void SbcProgramCacheDirectory::prepareDirectories(const char* baseDirectory)
{
    snprintf(directory_, sizeof directory_, "%s", baseDirectory);
    if (!makePrivateDirectory(directory_))
        enabled_ = false;
    // Base "/tmp/velloc_caches/" and program "tool" give "/tmp/velloc_caches/tool/". The closing
    // slash matters, since users of the directory append file names to it directly.
    size_t used = strlen(directory_);
    snprintf(directory_ + used, sizeof directory_ - used, "%s/", programName_);
    if (!makePrivateDirectory(directory_))
        enabled_ = false;
    char touch[kPathSize + 8];
    snprintf(touch, sizeof touch, "%s%s", directory_, "touch");
    // Without O_EXCL a probe file left by an earlier run is opened again, so its owner and mode
    // are checked as well.
    int fd = open(touch, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 || !isOwnUnsharedFile(fd)) {
        ErrorReporterTamber::reportError(
            SEVERITY_WARNING, ERROR_TYPE_GENERAL,
            "Insufficient permissions in directory %d.                  0600 File creation "
            "failed with error %d.                  Block caches will be disabled.\n",
            int(getuid()), fd < 0 ? errno : EPERM);
        enabled_ = false;
    }
    if (fd >= 0)
        close(fd);
}
