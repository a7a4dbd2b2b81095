// The process's repository by cache method.
#include "translationDataManager/common/SbcRepository.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "translationDataManager/common/SbcCacheLocation.h"
#include "translationDataManager/common/SbcRepositoryFile.h"
#include "translationDataManager/common/SbcRepositoryServer.h"
#include "translationDataManager/common/TranslationDataSwitches.h"

// Builds the repository that SBC_CACHE_METHOD selects, gives it a matching location, which it then
// owns, and installs it for the whole process.
SbcRepository* SbcRepository::create()
{
    SbcRepository* repository = nullptr;
    switch (SBC_CACHE_METHOD) {
    case 0:
        repository = new SbcRepository(new SbcCacheLocation());
        break;
    case 1:
        repository = new SbcRepositoryFile(new SbcProgramCacheDirectory(true, nullptr));
        break;
    case 3:
        // Passing false creates no directories and leaves the location's log off; the caches of
        // this method are reached through the daemon.
        repository = new SbcRepositoryServer(new SbcProgramCacheDirectory(false, nullptr));
        break;
    default:
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                         "SbcRepository::SbcRepository:Unsupported SBC Method "
                                         "specified");
        // If the error report returns, nothing has been installed and the caller gets null.
        return nullptr;
    }
    install(repository);
    return repository;
}
