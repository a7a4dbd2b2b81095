// Every entry of the known-fault-site table, as the owners register them, lies on what its kind
// allows: an accepted load or store (the PowerPC decoder decides) for the accessor kinds, an
// `sc` for an interruptible call, the instruction after that `sc` for the kind after it.
#include "fuse/syscalls-Slinux/InterruptibleHostSyscalls.h"
#include "interpreter/Sx86/InterpreterFaultSites.h"
#include "subjectMachineStateManager/exceptions/common/KnownFaultSiteTable.h"
#include "targetInterpreter/PPCDecoder.h"
#include "targetInterpreter/PPCDecoderVisitor.h"
#include "translationDataManager/common/SubjectMemoryAccess.h"

#include <gtest/gtest.h>

#include <set>

namespace {

constexpr uint32_t kSystemCall = 0x44000002;

// Recognises the loads and stores that the fault inspector accepts.
class AccessRecogniser : public PPCDecoderVisitor {
public:
    virtual void decodeUnimplemented(PPCTargetInterpreterInstruction) { access = false; }
#define FAULT_ACCESS(Name, size, kind, form) \
    void decode##Name(PPCTargetInterpreterInstruction) { access = true; }
#include "targetInterpreter/FaultAccessRows.def"
#undef FAULT_ACCESS

    bool access = false;
};

bool isAcceptedAccess(uint32_t word)
{
    AccessRecogniser recogniser;
    PPCDecoder<AccessRecogniser> decoder(&recogniser);
    decoder.decode(PPCTargetInterpreterInstruction{word});
    return recogniser.access;
}

uint32_t wordAt(uint64_t address)
{
    return *reinterpret_cast<const uint32_t*>(address);
}

TEST(FaultSiteAuditTest, EveryRegisteredSiteLiesOnWhatItsKindAllows)
{
    ASSERT_TRUE(registerInterpreterFaultSites());
    ASSERT_TRUE(registerInterruptibleSyscallSites());
    ASSERT_TRUE(registerSubjectAccessSites());
    const InterruptibleWaitSite wait = interruptibleWaitSite();
    ASSERT_LT(wait.checkInstruction, wait.syscallInstruction);
    EXPECT_EQ(wordAt(wait.syscallInstruction), kSystemCall);
    EXPECT_EQ(wait.nextInstruction, wait.syscallInstruction + 4);
    const int waitWords = int((wait.syscallInstruction - wait.checkInstruction) / 4) + 1;
    std::set<uint64_t> seen;
    int counts[11] = {};
    const KnownFaultSite* sites = KnownFaultSiteTable::entries();
    for (size_t i = 0; i < KnownFaultSiteTable::kEntries; ++i) {
        const KnownFaultSite& site = sites[i];
        if (site.address == 0)
            continue;
        SCOPED_TRACE(testing::Message() << "kind " << site.kind << " at 0x" << std::hex
                                        << site.address);
        EXPECT_TRUE(seen.insert(site.address).second) << "entered twice";
        ASSERT_LT(site.kind, 11u);
        ++counts[site.kind];
        uint32_t kind = 0;
        switch (site.kind) {
        case KnownFaultSiteTable::kPageMappedAccess:
        case KnownFaultSiteTable::kInterpreterAccess:
        case KnownFaultSiteTable::kInterpreterFetch:
        case KnownFaultSiteTable::kFencedAccess:
            EXPECT_TRUE(isAcceptedAccess(wordAt(site.address)))
                << std::hex << wordAt(site.address);
            break;
        case KnownFaultSiteTable::kInterruptibleSyscall:
            // A wait's look at its prod flag counts as its `sc`: every word from the look on
            // is a site, and the last of them is the `sc`.
            if (site.address >= wait.checkInstruction && site.address < wait.syscallInstruction)
                break;
            EXPECT_EQ(wordAt(site.address), kSystemCall);
            break;
        case KnownFaultSiteTable::kAfterInterruptibleSyscall:
            ASSERT_TRUE(KnownFaultSiteTable::find(site.address - 4, &kind));
            EXPECT_EQ(kind, uint32_t(KnownFaultSiteTable::kInterruptibleSyscall));
            break;
        default:
            ADD_FAILURE() << "no instruction is registered with this kind";
        }
    }
    // The accessors' loads, stores, compare-exchange and word touch (its reservation and its
    // conditional store), the interpreter's accesses and fetches, seven wrappers' `sc` with
    // what follows, and the wait's words from its look to its `sc` with what follows.
    EXPECT_EQ(counts[KnownFaultSiteTable::kPageMappedAccess], 11);
    EXPECT_EQ(counts[KnownFaultSiteTable::kFencedAccess], 14);
    EXPECT_GT(counts[KnownFaultSiteTable::kInterpreterAccess], 0);
    EXPECT_GT(counts[KnownFaultSiteTable::kInterpreterFetch], 0);
    EXPECT_EQ(counts[KnownFaultSiteTable::kInterruptibleSyscall], 7 + waitWords);
    EXPECT_EQ(counts[KnownFaultSiteTable::kAfterInterruptibleSyscall], 8);
}

} // namespace
