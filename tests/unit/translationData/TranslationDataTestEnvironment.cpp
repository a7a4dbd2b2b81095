// The translation-data tests' environment, installed before any test runs.
#include "TranslationDataTestEnvironment.h"

#include "codeGenerator/Tppc/BackEndNeighbours.h"
#include "errorManager/tamber/ErrorManagerSwitches.h"
#include "subjectMachineStateManager/common/ThreadManager.h"
#include "translationDataManager/common/RunLoopGlueNeighbours.h"
#include "translationDataManager/common/TranslationDataSwitches.h"

#include <gtest/gtest.h>

namespace {

class TranslationDataEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        LOGFILE_STREAM = LOG_TO_STDERR;
        // The start-up values of the switches these modules read.
        MAP_MSC_REGIONS_ON_DEMAND = true;
        TRIGGER_THRESHOLD = 4500;
        // The code stores reverse and flush committed code through the back end.
        installBackEndCommitHooks();
        if (!threadManager) {
            threadManager = new ThreadManager();
        }
    }
};

::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new TranslationDataEnvironment);

}  // namespace

ThreadContext* testThreadContext()
{
    return threadManager->getCurrentContext(true);
}
