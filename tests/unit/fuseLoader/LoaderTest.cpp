// The x86 ELF loader on real i686 programs and the subject world's busybox and dynamic loader:
// what lands in subject memory is read back and compared with the file.
#include "LoaderTestSupport.h"

#include "fuse/Slinux-Sx86/ELFFileLoader.h"
#include "fuse/Slinux-Sx86/RangeMemoryManager.h"
#include "fuse/Slinux-Sx86/SubjectLayout.h"

#include "translationDataManager/common/LibraryDescriptor.h"
#include "translationDataManager/common/SubjectCodeManager.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

namespace {

// Loads real i686 files inside the test process and compares subject memory and the region list
// with figures parsed separately from the same file. Most tests go through loadAndCheck, which
// derives the load bias and checks bytes, zero tails and areas, and then add what is particular to
// their case, such as the base chosen or the interpreter's path. Images stay in the process-wide
// region list after a load, so a test that loads several files either resets the list or relies on
// the earlier image being in the way. The last part swaps in a recording code manager to see which
// ranges the loader announces.
const std::string kX86Dir = HELIART_TEST_X86_DIR;
const std::string kWorld = HELIART_TEST_SUBJECT_WORLD;

struct Program {
    const char* name;
    std::string path;
};

// Subject addresses are used unchanged as host addresses, so loaded bytes can be read directly.
// The address must lie in a mapped range.
const uint8_t* subject(uint64_t address)
{
    return reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(address));
}

// The area holding the address, from the region list itself.
VMArea* areaAt(uint32_t address)
{
    // Head and tail are sentinels that hold no area, so the walk starts after one and stops at the
    // other.
    for (VMArea* a = RangeMemoryManager::head()->next; a != RangeMemoryManager::tail();
         a = a->next) {
        if (a->contains(address))
            return a;
    }
    return nullptr;
}

class ElfLoaderTest : public LoaderTest {
protected:
    // Loads the file and checks every segment's bytes, its zero tail, its areas and kinds.
    void loadAndCheck(const std::string& path, ELFFileLoader& loader, int64_t* biasOut = nullptr)
    {
        std::vector<uint8_t> file = readWholeFile(path);
        ASSERT_FALSE(file.empty()) << path;
        X86FileFacts facts = readX86File(file);
        ASSERT_TRUE(loader.loadFromPath(path.c_str())) << path;
        ASSERT_FALSE(facts.loads.empty());
        // The bias is the distance between linked and loaded addresses, taken from the first
        // PT_LOAD and applied to all the others. A program linked at 0x8048000 and loaded at
        // 0x70000000 has a bias of 0x67fb8000. It is signed because an image may also move down.
        int64_t bias = static_cast<int64_t>(loader.getLoadBase()) - facts.loads[0].vaddr;
        if (biasOut != nullptr)
            *biasOut = bias;
        EXPECT_EQ(loader.entry, static_cast<uint32_t>(facts.entry + bias));
        EXPECT_EQ(loader.fileType, facts.type);
        EXPECT_EQ(loader.getProgramHeaderCount(), facts.phnum);
        // The table's address follows from its place in the first segment: with segment offset 0
        // and phoff 52, a base of 0x8048000 gives 0x8048034.
        EXPECT_EQ(loader.getProgramHeaderAddress(),
                  static_cast<uint32_t>(facts.loads[0].vaddr + bias + facts.phoff -
                                        facts.loads[0].offset));
        // The program headers read back at AT_PHDR are the file's.
        EXPECT_EQ(memcmp(subject(loader.getProgramHeaderAddress()), &file[facts.phoff],
                         facts.phnum * 32),
                  0);
        const FileSegment& last = facts.loads.back();
        // The image ends at the last segment's p_memsz, not rounded up to a page.
        EXPECT_EQ(loader.imageEnd, static_cast<uint32_t>(last.vaddr + last.memsz + bias));
        uint64_t mask = loader.pageMask;
        for (const FileSegment& s : facts.loads) {
            uint64_t start = s.vaddr + bias;
            ASSERT_EQ(memcmp(subject(start), &file[s.offset], s.filesz), 0)
                << path << " segment at " << std::hex << start;
            // Rounds the memory end up to a page of the loader's mask: start 0x30000000 with
            // p_memsz 0x1234 gives 0x30002000 for mask 0xfff and 0x30010000 for 0xffff.
            uint64_t pageEnd = (start + s.memsz + mask) & ~mask;
            // Past the file contents of a segment with a memory tail everything up to the end
            // of its last page is zero, unless the next segment shares that page.
            uint64_t zeroEnd = s.memsz > s.filesz ? pageEnd : start + s.filesz;
            // All segments are searched and the lowest start inside the range wins, since with 64
            // KiB pages several may begin in the same page. Their bytes are file contents and need
            // not be zero.
            for (const FileSegment& n : facts.loads) {
                uint64_t next = static_cast<uint64_t>(n.vaddr + bias);
                if (next > start && next < zeroEnd)
                    zeroEnd = next;
            }
            for (uint64_t a = start + s.filesz; a < zeroEnd; a++)
                ASSERT_EQ(*subject(a), 0) << path << " at " << std::hex << a;
            // The step stays at 4 KiB even for larger pages, so a gap in the region list inside a
            // 64 KiB page is found too.
            for (uint64_t a = start & ~mask; a < pageEnd; a += 0x1000) {
                VMArea* area = areaAt(static_cast<uint32_t>(a));
                ASSERT_NE(area, nullptr) << std::hex << a;
                EXPECT_EQ(area->kind, 2u);
                EXPECT_EQ(area->start & mask, 0u);
                EXPECT_EQ(area->size & mask, 0u);
                EXPECT_EQ(area->descriptor, -1);
                EXPECT_FALSE(area->shared);
            }
            // The area is looked up by the segment's last byte in memory, which may belong to a
            // different area than its first. Flags are checked one way only: a right the segment
            // asks for must be there, but extra rights are accepted, because segments sharing a
            // host page also share its rights.
            VMArea* own = areaAt(static_cast<uint32_t>(start + s.memsz - 1));
            ASSERT_NE(own, nullptr);
            EXPECT_TRUE(own->readable);
            if (s.flags & 2) {
                EXPECT_TRUE(own->writable) << std::hex << start;
            }
            if (s.flags & 1) {
                EXPECT_TRUE(own->executable) << std::hex << start;
            }
        }
    }
};

}  // namespace

TEST_F(ElfLoaderTest, StaticProgramKeepsItsAddressesAndMapsItsFile)
{
    std::string path = kX86Dir + "/loader_probe_static";
    ELFFileLoader loader(SubjectLayout::kPreferredLoadBase);
    // A failed ASSERT inside loadAndCheck returns only from the helper and leaves bias unset.
    // Starting at -1 keeps the check for 0 from passing by accident.
    int64_t bias = -1;
    loadAndCheck(path, loader, &bias);
    EXPECT_EQ(bias, 0);
    EXPECT_EQ(loader.getLoadBase(), 0x8048000u);
    EXPECT_EQ(loader.interpreterPath, nullptr);
    EXPECT_EQ(loader.architecture, 8u);
    // The first segment is mapped from the file: its area names the path.
    VMArea* first = areaAt(0x8048000);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(first->name, nullptr);
    EXPECT_EQ(std::string(first->name), path);
    EXPECT_NE(first->inode, 0u);
    EXPECT_NE(first->nameSerial, 0u);
}

TEST_F(ElfLoaderTest, StaticPieGoesToThePreferredBase)
{
    ELFFileLoader loader(SubjectLayout::kPreferredLoadBase);
    loadAndCheck(kX86Dir + "/loader_probe_static_pie", loader);
    EXPECT_EQ(loader.getLoadBase(), 0x70000000u);
    EXPECT_EQ(loader.fileType, 3u);
}

TEST_F(ElfLoaderTest, AnOccupiedRangeMovesTheWholeExecutable)
{
    // The blocked page is the second one of the program's range, not the first, so the loader must
    // look at the whole span and not just the start address.
    RangeMemoryManager::addArea(0x8049000, 0x1000, true, false, false, VMArea::KIND_ANONYMOUS,
                                false, nullptr, -1, 0, 0);
    ELFFileLoader loader(SubjectLayout::kPreferredLoadBase);
    int64_t bias = 0;
    loadAndCheck(kX86Dir + "/loader_probe_static", loader, &bias);
    EXPECT_EQ(loader.getLoadBase(), 0x70000000u);
    // 0 is the starting value here, so this also fails if the helper returned before setting the
    // bias.
    EXPECT_NE(bias, 0);
}

TEST_F(ElfLoaderTest, DynamicLoaderIsPlacedTopDownBelowTheCeiling)
{
    std::string ld = kWorld + "/lib/ld-linux.so.2";
    X86FileFacts facts = readX86File(readWholeFile(ld));
    ASSERT_FALSE(facts.loads.empty());
    ELFFileLoader first(0);
    loadAndCheck(ld, first);
    uint64_t mask = first.pageMask;
    const FileSegment& last = facts.loads.back();
    // The whole span from the first segment's start to the last one's end is reserved, rounded up
    // to pages. A span of 0x25000 would put the first copy at 0xbf000000 - 0x25000 = 0xbefdb000
    // and the second at 0xbefb6000.
    uint64_t size = (last.vaddr + last.memsz - facts.loads[0].vaddr + mask) & ~mask;
    EXPECT_EQ(first.getLoadBase(), (0xbf000000u - size) & ~mask);
    EXPECT_LE(first.imageEnd, 0xbf000000u);
    // A second copy goes into the next free range below the first.
    ELFFileLoader second(0);
    loadAndCheck(ld, second);
    EXPECT_LE(second.imageEnd, first.getLoadBase());
    EXPECT_EQ(second.getLoadBase(), (first.getLoadBase() - size) & ~mask);
}

// The root is put in front of the path from the file as plain text, with no joining of slashes:
// "/i386/" gives "/i386//lib/ld-linux.so.2". A null root leaves the path as the file has it.
TEST_F(ElfLoaderTest, DynamicProgramNamesItsInterpreterUnderTheRoot)
{
    struct Case {
        const char* root;
        const char* expected;
    } cases[] = {
        {nullptr, "/lib/ld-linux.so.2"},
        {"/i386", "/i386/lib/ld-linux.so.2"},
        {"/i386/", "/i386//lib/ld-linux.so.2"},
    };
    for (const Case& c : cases) {
        // Without the reset the image from the previous root would still occupy its range.
        RangeMemoryManager::reset();
        ELFFileLoader loader(SubjectLayout::kPreferredLoadBase, c.root);
        loadAndCheck(kX86Dir + "/loader_probe_dynamic", loader);
        ASSERT_NE(loader.interpreterPath, nullptr);
        EXPECT_STREQ(loader.interpreterPath, c.expected);
    }
}

TEST_F(ElfLoaderTest, BusyboxFromTheSubjectWorldLoads)
{
    ELFFileLoader loader(SubjectLayout::kPreferredLoadBase);
    loadAndCheck(kWorld + "/bin/busybox", loader);
    EXPECT_EQ(loader.architecture, 8u);
}

// Addresses and file offsets that agree only modulo 4 KiB cannot be mapped directly with 64 KiB
// pages, so the contents have to be copied. The same byte, zero and area checks must hold as for
// direct mappings.
TEST_F(ElfLoaderTest, LargerHostPagesUseTheCopyingMappers)
{
    const std::string programs[] = {kX86Dir + "/loader_probe_static",
                                    kX86Dir + "/loader_probe_static_pie",
                                    kX86Dir + "/loader_probe_dynamic", kWorld + "/bin/busybox",
                                    kWorld + "/lib/ld-linux.so.2"};
    for (const std::string& path : programs) {
        SCOPED_TRACE(path);
        RangeMemoryManager::reset();
        // The dynamic loader gets base 0, which leaves its place to the search below the ceiling;
        // programs get the preferred base.
        ELFFileLoader loader(path.find("ld-linux") != std::string::npos
                                 ? 0
                                 : SubjectLayout::kPreferredLoadBase);
        // The mask must be set before the load, which lays out the image by it; loadAndCheck then
        // reads it back for its own rounding.
        loader.pageMask = 0xffff;
        loadAndCheck(path, loader);
        // Areas never overlap and stay in address order.
        uint64_t previousEnd = 0;
        for (VMArea* a = RangeMemoryManager::head()->next; a != RangeMemoryManager::tail();
             a = a->next) {
            // One comparison covers both rules: an area that overlaps the one before it or is out
            // of order starts below the previous end. Adjacent areas are allowed.
            EXPECT_GE(a->start, previousEnd);
            previousEnd = a->extentEnd();
        }
    }
}

TEST_F(ElfLoaderTest, LoadingByDescriptorLeavesItOpen)
{
    int fd = open((kX86Dir + "/loader_probe_static").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ELFFileLoader loader(SubjectLayout::kPreferredLoadBase);
    ASSERT_TRUE(loader.loadFromDescriptor(fd));
    // F_GETFD fails with -1 on a closed descriptor, so any other result shows that the caller
    // still owns an open one and must close it.
    EXPECT_NE(fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(loader.getLoadBase(), 0x8048000u);
    // Without a path the file areas carry no name.
    VMArea* first = areaAt(0x8048000);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->name, nullptr);
    close(fd);
}

namespace {

// Records the range notices; every other operation is unused by the loader.
class RecordingCodeManager : public SubjectCodeManagerBase {
public:
    struct Notice {
        uint32_t low;
        uint32_t high;
        bool writable;
        bool hadDescriptor;
        LibraryDescriptor descriptor;
    };
    void invalidateRange(uint32_t low, uint32_t high, bool writable, bool,
                         const LibraryDescriptor* descriptor, TaggedMemoryPool*) override
    {
        // Region operations notify too; the loader's own notices are the ones per segment.
        Notice notice = {low, high, writable, descriptor != nullptr, {}};
        // The descriptor is copied, so the test can read it after the call without relying on the
        // lifetime of the loader's object. Without one the member stays value-initialized.
        if (descriptor != nullptr)
            notice.descriptor = *descriptor;
        // One notice without the lock makes this false for good. It also stays true when no notice
        // arrives; the match count in the test rules that case out.
        lockHeldDuringNotice = lockHeldDuringNotice && lock != 0;
        notices.push_back(notice);
    }
    void describeRange(uint32_t, uint32_t) override {}
    void discardRange(uint32_t, uint32_t) override {}
    void destroyAllPartitions() override {}
    void requestFlush() override {}
    bool isFlushRequested() override { return false; }
    bool flushIfRequested(ThreadContext*) override { return false; }
    bool noteCodeWrite(ThreadContext*, uint32_t, uint32_t*, uint32_t*) override { return false; }
    void checkBlockBeforeEntry(ThreadContext*, BasicBlock*, uint32_t, uint32_t) override {}
    void preloadPartitions(ThreadContext*, uint32_t) override {}
    Partition* findActivePartition(uint32_t) override { return nullptr; }
    Partition* acquirePartition(uint32_t) override { return nullptr; }
    PartitionDescription* findPartitionDescription(uint32_t) override { return nullptr; }
    bool isRangeInOneActivePartition(uint32_t, uint32_t) override { return false; }
    void saveAllPartitions() override {}
    void forEachActivePartition(PartitionFunctor&) override {}
    void forEachPartitionDescription(DescriptionFunctor&) override {}
    void refreshPreciseCode() override {}
    void refreshMemoryConsistentCode() override {}

    std::vector<Notice> notices;
    bool lockHeldDuringNotice = true;
};

}  // namespace

TEST_F(ElfLoaderTest, EverySegmentRangeIsAnnouncedAndOnlyReadOnlyCodeCarriesItsFile)
{
    RecordingCodeManager manager;
    SubjectCodeManagerBase* saved = subjectCodeManager;
    subjectCodeManager = &manager;
    ELFFileLoader loader(SubjectLayout::kPreferredLoadBase);
    bool loaded = loader.loadFromPath((kX86Dir + "/loader_probe_static").c_str());
    // The global is restored before any ASSERT can leave the test, since it points to an object on
    // this stack frame.
    subjectCodeManager = saved;
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(manager.lockHeldDuringNotice);
    X86FileFacts facts = readX86File(readWholeFile(kX86Dir + "/loader_probe_static"));
    // Each segment's page range is announced once with exactly its figures.
    for (const FileSegment& s : facts.loads) {
        // The range is inclusive and covers whole 4 KiB pages: vaddr 0x8048000 with p_memsz 0x1234
        // gives 0x8048000 to 0x8049fff. File addresses are used without a bias because this
        // program loads where it was linked.
        uint32_t low = s.vaddr & ~0xfffu;
        uint32_t high = ((s.vaddr + s.memsz + 0xfff) & ~0xfffu) - 1;
        // Executable and not writable. Only such a segment may come with a descriptor, and any
        // other must come without one.
        bool code = (s.flags & 1) && !(s.flags & 2);
        int matches = 0;
        for (const RecordingCodeManager::Notice& n : manager.notices) {
            if (n.low != low || n.high != high || n.hadDescriptor != code)
                continue;
            // The descriptor keeps the segment's exact file offset and memory size, while its load
            // address is rounded down to the page.
            if (code && (n.descriptor.fileOffset != s.offset || n.descriptor.size != s.memsz ||
                         n.descriptor.loadAddr != low))
                continue;
            matches++;
        }
        // At least one match is asked for, not exactly one, because region operations send notices
        // through the same call and may report the same range.
        EXPECT_GE(matches, 1) << std::hex << s.vaddr;
    }
}

// Both loads must return false instead of ending in a fatal report, which would take the whole
// test process with it, as no child is used here.
TEST_F(ElfLoaderTest, FilesThatAreNotElfFailTheLoad)
{
    ELFFileLoader missing(SubjectLayout::kPreferredLoadBase);
    EXPECT_FALSE(missing.loadFromPath("/nonexistent/heliart"));
    std::string path = "/tmp/heliart-loader-notelf-" + std::to_string(getpid());
    // 100 bytes are more than the 52 of an ELF header, so the file is refused for its contents and
    // not for being too short.
    writeWholeFile(path, std::vector<uint8_t>(100, 'x'));
    ELFFileLoader text(SubjectLayout::kPreferredLoadBase);
    EXPECT_FALSE(text.loadFromPath(path.c_str()));
    unlink(path.c_str());
}
