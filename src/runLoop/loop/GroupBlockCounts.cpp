/*
 * Tallies the outcomes of group-block translation in file-level counters and prints them in one
 * log line. GenController notes a made group or a failed attempt after each try, and a give-up for
 * each block it gives up, so one hot block can add several failures before it ends as made or
 * given up. Failures are split by the category part of their code, and failedAttempts reads the
 * same split back. The log line adds figures that other modules keep.
 */
#include "runLoop/loop/GroupBlockCounts.h"
#include "runLoop/loop/GroupHeldValues.h"

#include "codeGenerator/common/BlockRegisterMap.h"
#include "codeGenerator/common/GroupArmExits.h"
#include "errorManager/tamber/LogFileHandler.h"
#include "runLoop/loop/BlockCounts.h"
#include "runLoop/loop/GroupBlock.h"
#include "runLoop/loop/GroupShortCutMakers.h"

#include <inttypes.h>

namespace {

// Written under the translation lock only.
uint64_t madeCount = 0;
// Summed over groups, so a block in two groups counts twice; members that only stand for existing
// group code count as well.
uint64_t memberCount = 0;
uint64_t storeFailures = 0;
uint64_t linkFailures = 0;
uint64_t changedCodeFailures = 0;
uint64_t otherFailures = 0;
uint64_t giveUpCount = 0;

}  // namespace

void GroupBlockCounts::noteMade(uint32_t members)
{
    ++madeCount;
    memberCount += members;
}

void GroupBlockCounts::noteFailedAttempt(uint32_t failureCode)
{
    // The failure type is ignored: (129, 1) and (129, 2) both add to storeFailures, while category
    // 137 has no counter of its own and goes to the default.
    switch (failureCategory(failureCode)) {
    case kGroupStoreFailureCategory:
        ++storeFailures;
        return;
    case kLinkerFailureCategory:
        ++linkFailures;
        return;
    case kSubjectCodeChangedCategory:
        ++changedCodeFailures;
        return;
    default:
        ++otherFailures;
        return;
    }
}

void GroupBlockCounts::noteGiveUp()
{
    ++giveUpCount;
}

uint64_t GroupBlockCounts::made()
{
    return madeCount;
}

uint64_t GroupBlockCounts::members()
{
    return memberCount;
}

uint64_t GroupBlockCounts::failedAttempts(uint32_t category)
{
    // Takes the bare category, not the whole code that noteFailedAttempt takes.
    switch (category) {
    case kGroupStoreFailureCategory:
        return storeFailures;
    case kLinkerFailureCategory:
        return linkFailures;
    case kSubjectCodeChangedCategory:
        return changedCodeFailures;
    default:
        return otherFailures;
    }
}

uint64_t GroupBlockCounts::giveUps()
{
    return giveUpCount;
}

void GroupBlockCounts::reset()
{
    // The figures that logAtExit fetches from other classes are not cleared here.
    madeCount = memberCount = storeFailures = linkFailures = changedCodeFailures = 0;
    otherFailures = giveUpCount = 0;
}

void GroupBlockCounts::logAtExit()
{
    if (!LOG_BLOCK_COUNTS)
        return;
    // Figures and arguments pair up by position, so a new one needs its text and its value at the
    // same place in both lists.
    logFileHandler.printf("group blocks made: %" PRIu64 ", members: %" PRIu64
                          ", failed attempts: store %" PRIu64 ", link %" PRIu64
                          ", changed code %" PRIu64 ", other %" PRIu64 ", give-ups: %" PRIu64
                          ", nodes sunk into exits: %" PRIu64 ", short cuts made: %" PRIu64
                          ", short-cut calls after made: %" PRIu64
                          ", registers reserved: %" PRIu64 ", loop heads: %" PRIu64
                          ", loop-head returns: %" PRIu64 ", compare-and-branch exits: %" PRIu64
                          ", groups holding x87 registers: %" PRIu64
                          ", members holding values: %" PRIu64 "\n",
                          madeCount, memberCount, storeFailures, linkFailures, changedCodeFailures,
                          otherFailures, giveUpCount, groupBlockExits::nodesSunkIntoArms(),
                          GroupShortCutCounts::made(), GroupShortCutCounts::callsAfterMade(),
                          BlockRegisterMap::reservedRegisterCount(),
                          BlockRegisterMap::loopHeadCount(), BlockRegisterMap::loopHeadReturnCount(),
                          groupBlockExits::compareBranchExits(), BlockRegisterMap::heldGroupCount(),
                          groupHeldValues::memberCount());
}
