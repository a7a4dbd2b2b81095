// The file method: a private per-program directory whose headers file, when the user's own,
// moves the chunk base above every cache recorded in it. It stores and loads nothing.
#ifndef HELIART_TRANSLATIONDATAMANAGER_COMMON_SBCREPOSITORYFILE_H
#define HELIART_TRANSLATIONDATAMANAGER_COMMON_SBCREPOSITORYFILE_H

#include "translationDataManager/common/SbcRepository.h"

#include <vector>

class SbcRepositoryFile : public SbcRepository {
public:
    explicit SbcRepositoryFile(SbcCacheLocation* location);
    ~SbcRepositoryFile() override;

    const std::vector<LibraryDescriptor>& storedLibraries() const { return storedLibraries_; }

private:
    // The highest end of a stored cache, 0 when none.
    uint64_t readHeadersFile();

    char headersPath_[4096 + 16];
    char locksPath_[4096 + 16];
    std::vector<LibraryDescriptor> storedLibraries_;
    int lockDescriptor_;
};

#endif
