// Loader edge cases on small synthetic x86 executables.
#include "LoaderTestSupport.h"
#include "SyntheticElf.h"
#include "../fuseFiles/TempWorld.h"

#include "fuse/common/BaseFuse.h"

#include "fuse/Slinux-Sx86/ELFFileLoader.h"
#include "fuse/Slinux-Sx86/RangeMemoryManager.h"
#include "fuse/Slinux-Sx86/SubjectLayout.h"

#include "translationDataManager/common/TargetMemoryLayout.h"

#include <signal.h>
#include <unistd.h>

#include <string>

namespace {

const uint8_t* subject(uint64_t address)
{
    return reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(address));
}

std::vector<VMArea*> areaList()
{
    std::vector<VMArea*> list;
    for (VMArea* a = RangeMemoryManager::head()->next; a != RangeMemoryManager::tail();
         a = a->next)
        list.push_back(a);
    return list;
}

class LoaderEdgeTest : public LoaderTest {
protected:
    void TearDown() override
    {
        for (const std::string& p : paths)
            unlink(p.c_str());
    }
    std::string keep(const std::string& path)
    {
        paths.push_back(path);
        return path;
    }
    std::vector<std::string> paths;
};

}  // namespace

TEST_F(LoaderEdgeTest, EmptySegmentsAreIgnoredAndFileLessSegmentsAreAnonymous)
{
    SyntheticElf elf;
    elf.entry = 0x10000100;
    elf.segments = {
        {1, 0, 0x10000000, 0x1000, 0x1000, 5},
        {1, 0x1000, 0x10001000, 0, 0, 6},       // p_memsz 0: ignored
        {1, 0x1000, 0x10004000, 0, 0x2000, 6},  // p_filesz 0: anonymous only
    };
    std::string path = keep(elf.write("empty"));
    ELFFileLoader loader(SubjectLayout::kPreferredLoadBase);
    loader.pageMask = 0xfff;
    ASSERT_TRUE(loader.loadFromPath(path.c_str()));
    int count = 0;
    for (ElfSegment* s = loader.getSegmentList(); s != nullptr; s = s->next)
        count++;
    EXPECT_EQ(count, 2);
    std::vector<VMArea*> list = areaList();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]->start, 0x10000000u);
    EXPECT_STREQ(list[0]->name, path.c_str());
    EXPECT_EQ(list[1]->start, 0x10004000u);
    EXPECT_EQ(list[1]->size, 0x2000u);
    EXPECT_EQ(list[1]->name, nullptr);
    EXPECT_EQ(list[1]->inode, 0u);
    EXPECT_TRUE(list[1]->writable);
    for (uint32_t a = 0x10004000; a < 0x10006000; a += 0x100)
        ASSERT_EQ(*subject(a), 0);
    EXPECT_EQ(*subject(0x10000234), SyntheticElf::fileByte(0x234));
    EXPECT_EQ(loader.imageEnd, 0x10006000u);
}

TEST_F(LoaderEdgeTest, ProgramHeadersOutsideEverySegmentGetASegmentOfTheirOwn)
{
    SyntheticElf elf;
    elf.phoff = 0x2800;
    elf.segments = {{1, 0x1000, 0x20001000, 0x1000, 0x1000, 5}};
    std::string path = keep(elf.write("phdr"));
    ELFFileLoader loader(SubjectLayout::kPreferredLoadBase);
    loader.pageMask = 0xfff;
    ASSERT_TRUE(loader.loadFromPath(path.c_str()));
    ElfSegment* added = loader.getSegmentList()->next;
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->type, 0u);
    EXPECT_EQ(added->flags, 1u);
    EXPECT_EQ(added->vaddr, 0x20002800u);
    EXPECT_EQ(added->filesz, 32u);
    EXPECT_EQ(loader.getProgramHeaderAddress(), 0x20002800u);
    EXPECT_EQ(*subject(0x20002800), 1);  // p_type of the one PT_LOAD entry
    std::vector<VMArea*> list = areaList();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_TRUE(list[1]->executable);
    EXPECT_FALSE(list[1]->writable);
}

TEST_F(LoaderEdgeTest, ProgramHeadersStraddlingASegmentEndAreLeftAsTheSegmentMapsThem)
{
    // The kernel maps no table of its own: the segment's part of it is there, the rest not.
    SyntheticElf elf;
    elf.phoff = 0x1ff0;
    elf.segments = {{1, 0x1000, 0x20001000, 0x1000, 0x1000, 5}};
    std::string path = keep(elf.write("straddle"));
    ELFFileLoader loader(SubjectLayout::kPreferredLoadBase);
    loader.pageMask = 0xfff;
    ASSERT_TRUE(loader.loadFromPath(path.c_str()));
    EXPECT_EQ(loader.getSegmentList()->next, nullptr) << "no segment of its own";
    EXPECT_EQ(*subject(0x20001ff0), 1);  // p_type of the one PT_LOAD entry
    std::vector<VMArea*> list = areaList();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->start, 0x20001000u);
}

TEST_F(LoaderEdgeTest, AMemoryTailClearsTheRestOfTheLastFilePage)
{
    SyntheticElf elf;
    elf.segments = {{1, 0, 0x30000000, 0x1234, 0x5000, 6}};
    std::string path = keep(elf.write("bss"));
    // One block clear in mode 0; ordered byte stores, direct or through the page map, otherwise.
    for (uint32_t mode : {0u, 2u, 3u}) {
        RangeMemoryManager::reset();
        memoryConsistencyMode = mode;
        ELFFileLoader loader(SubjectLayout::kPreferredLoadBase);
        loader.pageMask = 0xfff;
        ASSERT_TRUE(loader.loadFromPath(path.c_str()));
        EXPECT_EQ(*subject(0x30001233), SyntheticElf::fileByte(0x1233));
        for (uint32_t a = 0x30001234; a < 0x30005000; a++)
            ASSERT_EQ(*subject(a), 0) << "mode " << mode << " at " << std::hex << a;
    }
    memoryConsistencyMode = 0;
}

TEST_F(LoaderEdgeTest, TextHalfwayIntoALargeHostPageIsCopiedAndDataSharesItsLastPage)
{
    // With 64 KiB host pages: text 32 KiB into a host page at file offset 0, data right after
    // it in the same host page.
    SyntheticElf elf;
    elf.fileSize = 0x4000;
    elf.segments = {
        {1, 0, 0x40008000, 0x2000, 0x2000, 5},
        {1, 0x2000, 0x4000b000, 0x1800, 0x3000, 6},
    };
    std::string path = keep(elf.write("large"));
    ELFFileLoader loader(SubjectLayout::kPreferredLoadBase);
    loader.pageMask = 0xffff;
    ASSERT_TRUE(loader.loadFromPath(path.c_str()));
    EXPECT_EQ(*subject(0x40008000 + 0x1fff), SyntheticElf::fileByte(0x1fff));
    EXPECT_EQ(*subject(0x4000b000), SyntheticElf::fileByte(0x2000));
    EXPECT_EQ(*subject(0x4000c7ff), SyntheticElf::fileByte(0x37ff));
    for (uint32_t a = 0x4000c800; a < 0x40010000; a++)
        ASSERT_EQ(*subject(a), 0) << std::hex << a;
    std::vector<VMArea*> list = areaList();
    ASSERT_EQ(list.size(), 1u);  // one host page, shared
    EXPECT_EQ(list[0]->start, 0x40000000u);
    EXPECT_EQ(list[0]->size, 0x10000u);
    EXPECT_TRUE(list[0]->readable);
    EXPECT_TRUE(list[0]->writable);
    EXPECT_TRUE(list[0]->executable);
    EXPECT_EQ(list[0]->name, nullptr);
}

TEST_F(LoaderEdgeTest, NoFreeRangeForAPlacedImageEndsByTheKernelsSignal)
{
    SyntheticElf elf;
    elf.type = 3;  // ET_DYN at 0: must be placed
    elf.segments = {{1, 0, 0, 0x1000, 0x1000, 5}};
    std::string path = keep(elf.write("nospace"));
    // Everything below the ceiling is taken.
    RangeMemoryManager::addArea(0, 0xc0000000u, true, false, false, VMArea::KIND_ANONYMOUS,
                                false, nullptr, -1, 0, 0);
    // The kernel's mapping fails once the old image is gone: the process ends by SIGSEGV.
    ELFFileLoader loader(0);
    loader.pageMask = 0xfff;
    EXPECT_FALSE(loader.loadFromPath(path.c_str()));
    EXPECT_EQ(loader.startFault, SIGSEGV);
}

// The program's path was made in the world; a directory of it became a link out of the world
// before the loader opened it (another process of the program swapped it). The host's file of
// that name outside (one whose image cannot be built) is never looked at: the image is not
// judged by it.
TEST_F(LoaderEdgeTest, ADirectoryTurnedIntoALinkOutOfTheWorldShowsNoHostFile)
{
    const char* world0 = BaseFuse::getSubjectWorldRoot(BaseFuse::WORLD_ROOT);
    const char* current0 = BaseFuse::getSubjectWorldRoot(BaseFuse::CURRENT_ROOT);
    const std::string savedWorld = world0 != nullptr ? world0 : "";
    const std::string savedCurrent = current0 != nullptr ? current0 : "";
    {
        TempWorld world;
        SyntheticElf elf;
        elf.segments = {{6, 52, 0, 32, 32, 4}}; // no loadable segment
        const std::string outside = world.outside() + "/prog";
        writeWholeFile(outside, elf.build());
        const std::string texts[] = {world.outside(),
                                     "../../../../../../../../../.." + world.outside()};
        for (const std::string& text : texts) {
            unlink(world.host("d").c_str());
            ASSERT_EQ(symlink(text.c_str(), world.host("d").c_str()), 0);
            ELFFileLoader loader(0);
            loader.pageMask = 0xfff;
            EXPECT_FALSE(loader.loadFromPath(world.host("d/prog").c_str())) << text;
            EXPECT_EQ(loader.startFault, 0) << text;
        }
        // The same file named outside the world is judged: its image cannot be built.
        ELFFileLoader direct(0);
        direct.pageMask = 0xfff;
        EXPECT_FALSE(direct.loadFromPath(outside.c_str()));
        EXPECT_EQ(direct.startFault, SIGSEGV);
    }
    BaseFuse::setSubjectWorldRoot(savedWorld.c_str(), BaseFuse::WORLD_ROOT);
    BaseFuse::setSubjectWorldRoot(savedCurrent.c_str(), BaseFuse::CURRENT_ROOT);
}

TEST_F(LoaderEdgeTest, ProcessorSpecificFlagsAreLeftAlone)
{
    SyntheticElf elf;
    elf.segments = {{1, 0, 0x50000000, 0x1000, 0x1000, 0x10000005}};
    std::string path = keep(elf.write("flags"));
    ELFFileLoader loader(SubjectLayout::kPreferredLoadBase);
    loader.pageMask = 0xfff;
    ASSERT_TRUE(loader.loadFromPath(path.c_str()));
    std::vector<VMArea*> list = areaList();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(list[0]->executable);
    EXPECT_FALSE(list[0]->writable);
}
