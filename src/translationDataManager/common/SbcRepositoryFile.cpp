// The file method's directories and its headers file.
#include "translationDataManager/common/SbcRepositoryFile.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "translationDataManager/common/SbcCacheLocation.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Prepares the per-program directory tree and reads the headers recorded there to find where new
// chunks may start. The constructor makes the subdirectories, then feeds the highest recorded end
// into raiseChunkBase. A directory that cannot be made only causes a warning.
void makeDirectory(const char* path)
{
    if (mkdir(path, 0700) != 0 && errno != EEXIST)
        ErrorReporterTamber::reportError(SEVERITY_WARNING, ERROR_TYPE_GENERAL,
                                         "Creation of %s with permissions 0%o failed with error "
                                         "%d\n",
                                         path, 0700, errno);
}

} // namespace

SbcRepositoryFile::SbcRepositoryFile(SbcCacheLocation* location)
    : SbcRepository(location), lockDescriptor_(-1)
{
    const char* directory = location->getDirectory();
    // Relies on the location having prepared its directory already and on that path ending in a
    // slash.
    snprintf(headersPath_, sizeof headersPath_, "%ssbcHeaders", directory);
    snprintf(locksPath_, sizeof locksPath_, "%slocks/", directory);
    char cachePath[4096 + 16];
    snprintf(cachePath, sizeof cachePath, "%ssbc/", directory);
    makeDirectory(locksPath_);
    makeDirectory(cachePath);
    raiseChunkBase(readHeadersFile());
}

SbcRepositoryFile::~SbcRepositoryFile()
{
    if (lockDescriptor_ >= 0)
        close(lockDescriptor_);
}

uint64_t SbcRepositoryFile::readHeadersFile()
{
    // Only a headers file that no one but the user could have written may move the chunk base.
    int fd = open(headersPath_, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return 0;
    uint64_t highestEnd = 0;
    // A file that fails the check yields no libraries and an end of 0, which leaves the chunk base
    // alone.
    if (isOwnUnsharedFile(fd)) {
        SbcHeader header;
        // Takes whole records only; a cut-off last record ends the loop and is ignored.
        while (read(fd, &header, sizeof header) == ssize_t(sizeof header)) {
            storedLibraries_.push_back(header.descriptor());
            // Records need not be sorted: with starts 0x9000400000 and 0x9000000000, the first
            // one's end is kept.
            if (header.startOfCache >= highestEnd)
                highestEnd = header.startOfCache + header.sizeOfCache;
        }
    }
    close(fd);
    return highestEnd;
}
