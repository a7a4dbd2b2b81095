// The options of the next translation, from the switches, the partition and the precise level.
#include "codeGenerator/Tppc/BackEndSwitches.h"
#include "translationDataManager/common/TranslationSettings.h"
#include "irConstructor/Sx86/FrontEndSwitches.h"
#include "subjectMachineStateManager/common/TranslationControlSwitchValues.h"
#include "runLoop/loop/TranslationControlSwitches.h"
#include "runLoop/loop/TranslationControl.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/common/ThreadManager.h"
#include "subjectMachineStateManager/exceptions/common/PreciseExceptionLevel.h"
#include "subjectMachineStateManager/exceptions/common/SubjectRectificationTable.h"
#include "translationDataManager/common/ManagerNeighbours.h"
#include "translationDataManager/common/Partition.h"
#include "translationDataManager/common/PseudoRandomWord.h"
#include "translationDataManager/common/RunLoopGlueNeighbours.h"
#include "translationDataManager/common/TargetCodeProfileTable.h"
#include "translationDataManager/common/TranslationDataSwitches.h"
#include "translationDataManager/common/TranslationSettings.h"

namespace {

// Fills the shared translationSettings afresh for one translation: switch values first, then the
// overrides for a volatile partition, then the options of the precise level, and last the
// adjustments for memory consistency mode 3. Later steps overwrite or read what earlier ones
// stored, so their order matters. On the way it also sets the fault mapper's level and copies the
// block's profile pair into genController. Of the two switches that force the volatility answer,
// the "always" one wins when both are on; with neither, a null partition counts as not volatile.
bool partitionIsVolatile(const Partition* partition)
{
    if (FORCE_PARTITIONS_ALWAYS_VOLATILE_SW)
        return true;
    if (FORCE_PARTITIONS_NEVER_VOLATILE_SW)
        return false;
    return partition != nullptr && partition->volatileFlag != 0;
}

void storeStartValues(TranslationSettings& s, bool retranslation)
{
    // volatilePartition and memoryConsistent are only raised to 1 later on, not cleared, so
    // without this reset they would carry over from the previous translation. It also wipes
    // whatever was set before, so this function has to run first.
    s = TranslationSettings();
    s.deadCodeEliminationLevel = uint32_t(DEAD_CODE_ELIMINATION_LEVEL);
    s.partialDeadCodeNcb = uint32_t(PARTIAL_DEAD_CODE_NCB);
    s.partialDeadCodeCj = uint32_t(PARTIAL_DEAD_CODE_CJ);
    s.loadStoreAliasing = LOAD_STORE_ALIASING;
    s.loadStoreComplexAliasing = LOAD_STORE_COMPLEX_ALIASING;
    s.loadStoreAliasingLal = LOAD_STORE_ALIASING_LAL;
    s.loadStoreAliasingLas = LOAD_STORE_ALIASING_LAS;
    s.loadStoreAliasingSal = LOAD_STORE_ALIASING_SAL;
    s.loadStoreAliasingSas = LOAD_STORE_ALIASING_SAS;
    s.peCodeReduction = PE_CODE_REDUCTION;
    s.irModifierBb = IR_MODIFIER_BB;
    s.irModifierGb = IR_MODIFIER_GB;
    s.gbInOrderGenerate = GB_IN_ORDER_GENERATE;
    s.fullBlownBbGeneration = FULL_BLOWN_BB_GENERATION;
    s.extendedBlock = FE_EXTENDED_BLOCK;
    s.aggressiveRegReuse = AGGRESSIVE_REG_REUSE;
    s.maxHardcodedComputedSuccessors = MAX_HARDCODED_COMPUTED_SUCCESSORS;
    s.preciseAtomics = codeGenPreciseAtomics;
    s.elideRegisterWrites = 1;
    s.preciseTraversal = 1;
    s.preciseFrontEnd = 1;
    s.relaxedLevelFlag = 1;
    s.groupBlock = GROUP_BLOCK;
    s.retranslation = retranslation;
    s.groupBlockMaxMembers = uint32_t(GROUP_BLOCKS_MAX_MEMBERS);
    // A negative switch value becomes 0; a bare cast would turn -1 into 4294967295.
    s.maxGroupExitStubs = MAX_GB_CJ_EPILOGUES > 0 ? uint32_t(MAX_GB_CJ_EPILOGUES) : 0;
}

// The block's pair in the profile table; a victim hit moves back into a way at random.
TargetCodeProfileEntry lookupProfile(const BasicBlock* block)
{
    TargetCodeProfileEntry* table = TargetCodeProfileTable::table;
    if (table == nullptr)
        return TargetCodeProfileTable::emptyEntry;
    uint64_t key = reinterpret_cast<uint64_t>(block);
    // The ways of a set are adjacent: set 3 covers entries 3 * kWays up to 4 * kWays - 1.
    TargetCodeProfileEntry* set =
        &table[TargetCodeProfileTable::setIndexOf(key) * TargetCodeProfileTable::kWays];
    for (uint32_t w = 0; w < TargetCodeProfileTable::kWays; ++w)
        if (set[w].key == key)
            return set[w];
    // The four victim entries follow the last set in the same array, so the table needs kSets *
    // kWays + 4 entries.
    TargetCodeProfileEntry* victims =
        &table[TargetCodeProfileTable::kSets * TargetCodeProfileTable::kWays];
    for (uint32_t v = 0; v < 4; ++v) {
        if (victims[v].key == key) {
            // Copied out before its slot is overwritten. The displaced way goes into the victim
            // slot, so the swap loses neither pair.
            TargetCodeProfileEntry found = victims[v];
            uint32_t way = nextPseudoRandomWay();
            victims[v] = set[way];
            set[way] = found;
            return found;
        }
    }
    return TargetCodeProfileTable::emptyEntry;
}

}  // namespace

void takeBlockProfile(const BasicBlock* block)
{
    // With no table or no match this is emptyEntry, which then replaces the pair left by the
    // previous block.
    TargetCodeProfileEntry profile = lookupProfile(block);
    genController.currentBlockProfile[0] = profile.key;
    genController.currentBlockProfile[1] = profile.value;
}

void prepareTranslationSettings(SubjectMachineStateManagerConfig*, ThreadContext* t,
                                BasicBlock* block, bool forGroupBlock, bool retranslation)
{
    TranslationSettings& s = translationSettings;
    storeStartValues(s, retranslation);
    bool isVolatile = partitionIsVolatile(t->cachedPartition);
    // Group and extended blocks need both their general switch and the self-checking one, so this
    // branch can turn them off but not on.
    if (VOLATILE_SELF_CHECKING_CODE_SW && isVolatile) {
        s.volatilePartition = 1;
        s.groupBlock = GROUP_BLOCK && SELF_CHECKING_CODE_ALLOWS_GB;
        s.extendedBlock = FE_EXTENDED_BLOCK && SELF_CHECKING_CODE_ALLOWS_EB;
        s.maxHardcodedComputedSuccessors = uint32_t(SELF_CHECKING_CODE_MAX_HARDCODED_SUCCESSORS);
    }
    // Has to follow the reset above, and precede the test of recordRectification below.
    configurePreciseOptionsForLevel(t, forGroupBlock);
    // The fault mapper records what the level asks for: block entries at 1, every faulting
    // instruction at 63; without it no block would ever have a precise point to step to.
    setRectificationLevel(s.recordRectification != 0 ? preciseExceptionLevel : 0);
    rectificationSettings.recordBlockRegions = memoryConsistencyMode == 3;
    // Once true, the switch is not computed again and stays on for later translations. While it is
    // false, each call tries again, so a second thread appearing in mode 3 turns it on at the next
    // translation that is not for a group block.
    if (!MC_DEFAULT_TO_BASE_SELECTORS)
        MC_DEFAULT_TO_BASE_SELECTORS = memoryConsistencyMode == 3 && threadManager != nullptr &&
                                       threadManager->getThreadCount() >= 2 && !forGroupBlock;
    takeBlockProfile(block);
    if (memoryConsistencyMode == 3) {
        s.memoryConsistent = 1;
        // A group retranslated in a volatile partition keeps to its one member.
        if (isVolatile && s.retranslation)
            s.groupBlockMaxMembers = 1;
    }
    // Only the two switches whose names end in Lal and Las count here: Lal gives 1, otherwise the
    // value of Las is taken.
    s.anyLoadAliasing = s.loadStoreAliasingLal ? 1 : s.loadStoreAliasingLas;
}

namespace glue {

// Border blocks made during a translation take the precise trampolines when it asks for them.
bool preciseChainedExits()
{
    return translationSettings.preciseChainedExits != 0;
}

}  // namespace glue
