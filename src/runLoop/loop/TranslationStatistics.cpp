/*
 * Keeps process-wide totals of translation work and run-loop events, and writes them out as one
 * warning at exit. A translation is bracketed by startTranslation and noteTranslation, with the
 * start time carried by the caller, so no per-thread state is needed. Updates go through relaxed
 * atomic adds and are skipped while counting is off.
 */
#include "runLoop/loop/TranslationStatistics.h"

#include "errorManager/tamber/ErrorManagerSwitches.h"
#include "errorManager/tamber/ErrorReporterTamber.h"
#include "subjectMachineStateManager/common/MemoryConsistency.h"
#include "translationDataManager/common/SbcRepository.h"
#include "utility/Utility.h"

#include <inttypes.h>

namespace {

// Every thread adds to the same counts. They are only touched while they will be reported: a
// shared counter is a contended cache line on every block entry of every thread.
TranslationStatistics::Counts totals = {0, 0, 0, 0, 0, 0};

// Relaxed order is enough: no increment is lost, and no other data is published through these
// counters.
void add(uint64_t* counter, uint64_t amount)
{
    __atomic_fetch_add(counter, amount, __ATOMIC_RELAXED);
}

uint64_t read(const uint64_t* counter)
{
    return __atomic_load_n(counter, __ATOMIC_RELAXED);
}

} // namespace

bool TranslationStatistics::counting()
{
    return SHOW_WARNINGS;
}

uint64_t TranslationStatistics::startTranslation()
{
    return counting() ? uint64_t(Utility::monotonicNanoseconds()) : 0;
}

void TranslationStatistics::noteTranslation(uint64_t started, uint32_t instructions,
                                            uint64_t codeBytes)
{
    // A start of 0 means counting was off when the translation began. Without this test, switching
    // it on midway would add the clock's whole reading as translating time.
    if (!counting() || started == 0)
        return;
    add(&totals.blocksTranslated, 1);
    add(&totals.instructionsTranslated, instructions);
    add(&totals.codeBytes, codeBytes);
    const uint64_t finished = uint64_t(Utility::monotonicNanoseconds());
    // Each translation is cut to whole microseconds before it is added: 1999 ns adds 1 and 999 ns
    // adds 0, so many short ones make the total read low.
    add(&totals.translatingMicroseconds, (finished - started) / 1000u);
}

void TranslationStatistics::noteInterpreterEntry()
{
    if (counting())
        add(&totals.interpreterEntries, 1);
}

void TranslationStatistics::noteDispatcherReturn()
{
    if (counting())
        add(&totals.dispatcherReturns, 1);
}

TranslationStatistics::Counts TranslationStatistics::counts()
{
    // The values are positional and must keep the field order of Counts. Each is loaded on its
    // own, so while other threads count, the six may not belong to one instant.
    return Counts{read(&totals.blocksTranslated),        read(&totals.instructionsTranslated),
                  read(&totals.codeBytes),               read(&totals.translatingMicroseconds),
                  read(&totals.interpreterEntries),      read(&totals.dispatcherReturns)};
}

void TranslationStatistics::reset()
{
    totals = Counts{0, 0, 0, 0, 0, 0};
}

void TranslationStatistics::reportAtExit()
{
    if (!counting())
        return;
    const Counts c = counts();
    // The arguments must follow the order of the format text. The casts to unsigned match %u,
    // since a variadic call does not convert them to the format's type.
    ErrorReporterTamber::reportError(
        SEVERITY_WARNING, ERROR_TYPE_GENERAL,
        "translation statistics: blocks translated %" PRIu64 ", x86 instructions translated %" PRIu64
        ", code bytes %" PRIu64 ", translating microseconds %" PRIu64
        ", interpreter entries %" PRIu64 ", dispatcher returns %" PRIu64
        ", blocks from loaded caches %" PRIu64
        ", consistency mode at exit %u, consistency switches %u, generated-code faults %u"
        ", retranslations %u",
        c.blocksTranslated, c.instructionsTranslated, c.codeBytes, c.translatingMicroseconds,
        c.interpreterEntries, c.dispatcherReturns, SbcRepository::loadedBlockCount(),
        unsigned(memoryConsistencyMode), unsigned(memoryConsistencySwitchCount()),
        unsigned(generatedCodeFaultCount()), unsigned(memoryConsistentRetranslationCount()));
}
