// The x86 core image: one note segment, then one loadable segment per readable subject region.
#include "fuse/Slinux-Sx86/X86CoreFileGenerator.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux-Sx86/RangeMemoryManager.h"
#include "fuse/Slinux-Sx86/X86CoreRecords.h"

#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/common/ThreadManager.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

// Assembles the core in memory first and writes it out later: generateCore makes a fresh
// ELFWriter, fills notes_, wraps them in the note segment and adds a load segment per readable
// area, and writeCore then puts the result into a file. The section name table names_ grows in
// step with the load segments. The writer receives plain pointers into notes_ and names_, so
// neither vector may change between the moment its pointer is taken and the end of writeCore. Load
// sections carry a subject address and a size instead of a data pointer.
constexpr uint16_t kCoreType = 4;  // ET_CORE
constexpr uint16_t kMachine386 = 3;  // EM_386
constexpr uint32_t kPtLoad = 1;
constexpr uint32_t kPtNote = 4;
constexpr uint32_t kShtProgbits = 1;
constexpr uint32_t kShtNote = 7;
constexpr uint32_t kShtNobits = 8;
constexpr uint32_t kShfAlloc = 2;
constexpr uint32_t kReadable = 4, kWritable = 2, kExecutable = 1;
constexpr size_t kElfHeader = 52, kProgramHeader = 32, kSectionHeader = 40;
const char kTaskStruct[] = "UNIMPLEMENTED_CORE_TASK_STRUCT";
// The name offsets in the header depend on these bytes: ".shstrtab" starts at 1 and ends with its
// terminator at 10, "note0" starts at 11, and the array is 17 bytes long, so the first appended
// ".text" lands at 17. A changed name here shifts the constants after it.
const char kFirstNames[] = "\0.shstrtab\0note0";  // with the terminator of "note0"

// Carries the arguments of addOtherThreadNotes through the untyped pointer of forEachThread. It
// lives on buildNotes' stack, and notes points at the generator's own vector.
struct OtherThreadWalk {
    ThreadContext* crashing;
    const siginfo_t* info;
    std::vector<uint8_t>* notes;
};

// Every other thread gives a prstatus and an FP record, with the crashing thread's signal.
bool addOtherThreadNotes(ThreadContext* thread, void* arg)
{
    OtherThreadWalk* walk = static_cast<OtherThreadWalk*>(arg);
    // The crashing thread's records are in the notes before the walk starts; without this test it
    // would appear twice.
    if (thread == walk->crashing)
        return true;
    uint8_t prstatus[X86CoreRecords::kPrstatusSize];
    uint8_t fpregs[X86CoreRecords::kFpregsSize];
    X86CoreRecords::buildPrstatus(prstatus, thread, walk->info);
    X86CoreRecords::buildFpregs(fpregs, thread);
    X86CoreRecords::appendNote(*walk->notes, X86CoreRecords::kNtPrstatus, prstatus,
                               sizeof prstatus);
    X86CoreRecords::appendNote(*walk->notes, X86CoreRecords::kNtFpregset, fpregs,
                               sizeof fpregs);
    return true;
}

} // namespace

CoreFileGenerator* createCoreFileGenerator()
{
    return new X86CoreFileGenerator();
}

void X86CoreFileGenerator::buildNotes(ThreadContext* thread, const siginfo_t* info)
{
    uint8_t prstatus[X86CoreRecords::kPrstatusSize];
    uint8_t prpsinfo[X86CoreRecords::kPrpsinfoSize];
    uint8_t fpregs[X86CoreRecords::kFpregsSize];
    X86CoreRecords::buildPrstatus(prstatus, thread, info);
    X86CoreRecords::buildPrpsinfo(prpsinfo, thread);
    X86CoreRecords::buildFpregs(fpregs, thread);
    uint32_t auxvBytes = 0;
    // Without a fuse the pointer stays null and the size 0, and the auxv note is still added, with
    // an empty descriptor.
    uint8_t* auxv = theFuse != nullptr ? getSubjectAuxvImage(theFuse, &auxvBytes) : nullptr;

    // The crashing thread's prstatus goes in first, because debuggers take the first one as the
    // current thread. The clear keeps a second generateCore from appending to the notes of the
    // first.
    notes_.clear();
    X86CoreRecords::appendNote(notes_, X86CoreRecords::kNtPrstatus, prstatus, sizeof prstatus);
    X86CoreRecords::appendNote(notes_, X86CoreRecords::kNtPrpsinfo, prpsinfo, sizeof prpsinfo);
    X86CoreRecords::appendNote(notes_, X86CoreRecords::kNtTaskstruct, kTaskStruct,
                               sizeof kTaskStruct);
    X86CoreRecords::appendNote(notes_, X86CoreRecords::kNtAuxv, auxv, auxvBytes);
    X86CoreRecords::appendNote(notes_, X86CoreRecords::kNtFpregset, fpregs, sizeof fpregs);
    // appendNote has copied the bytes, so the image can be released here.
    free(auxv);
    if (threadManager != nullptr && threadManager->getThreadCount() > 1) {
        OtherThreadWalk walk{thread, info, &notes_};
        threadManager->forEachThread(addOtherThreadNotes, &walk);
    }
}

void X86CoreFileGenerator::addNoteSegment()
{
    ELFSegment segment;
    segment.type = kPtNote;
    segment.flags = kReadable;
    ELFSection section;
    section.nameOffset = kNoteSectionName;
    section.type = kShtNote;
    section.size = notes_.size();
    // Taken after buildNotes has finished: a later append could move the vector's storage and
    // leave this pointer dangling.
    section.data = notes_.data();
    segment.sections.push_back(section);
    writer_->segments.push_back(segment);
}

// Repeats the writer's layout arithmetic without writing. With 4096-byte pages, 1000 bytes of
// notes and one 4096-byte region at 0x08048000, the headers take 52 + 2 * 32 + 4 * 40 = 276 bytes
// and the notes end at 1276; the region moves to 0 + 2 * 4096 = 8192 and ends at 12288, and 23
// bytes of names give 12311. The rounding mask needs a page size that is a power of two.
uint64_t X86CoreFileGenerator::fileSizeSoFar() const
{
    // Two section headers come on top of those in the segments: ELF's null section and the name
    // table. generateCore counts the same way, and the two must agree.
    size_t sections = 2;
    for (const ELFSegment& segment : writer_->segments)
        sections += segment.sections.size();
    uint64_t running = kElfHeader + kProgramHeader * writer_->segments.size() +
                       kSectionHeader * sections;
    // The writer's layout: a loaded segment starts at an offset congruent to its address, and
    // one moved there is followed by a page.
    for (const ELFSegment& segment : writer_->segments) {
        // Looking at the front section suffices because addNoteSegment and addRegionSegments put
        // exactly one section into a segment.
        const ELFSection& section = segment.sections.front();
        const uint64_t address = segment.type == kPtLoad ? section.address : 0;
        const uint64_t fileSize = section.type == kShtNobits ? 0 : section.size;
        if (segment.type == kPtLoad && running % pageSize_ != address % pageSize_)
            running = (running & ~(pageSize_ - 1)) + 2 * pageSize_ + address % pageSize_;
        running += fileSize;
    }
    return running + names_.size();
}

// Walks the area list between its head and tail markers. A sizeCap of 0 means no limit; once the
// limit is passed, capped stays set, and the remaining readable areas get headers without
// contents.
void X86CoreFileGenerator::addRegionSegments(uint64_t sizeCap)
{
    bool capped = false;
    uint32_t nameOffset = kFirstTextName;
    for (VMArea* area = RangeMemoryManager::head()->next;
         area != nullptr && area != RangeMemoryManager::tail(); area = area->next) {
        if (!area->readable)
            continue;
        // The region that first crosses the cap is still written in full.
        if (!capped && sizeCap != 0 && sizeCap < fileSizeSoFar())
            capped = true;
        ELFSegment segment;
        segment.type = kPtLoad;
        segment.flags = kReadable | (area->writable ? kWritable : 0) |
                        (area->executable ? kExecutable : 0);
        ELFSection section;
        section.nameOffset = nameOffset;
        // A NOBITS section keeps its address and size, so the area still shows in the core, but
        // fileSizeSoFar counts no bytes for it.
        section.type = capped ? kShtNobits : kShtProgbits;
        section.flags = kShfAlloc;
        // For a growable area the used part is at the top: start 0xB0000000, size 0x800000 and
        // currentSize 0x21000 give 0xB07DF000.
        section.address = area->effectiveStart();
        section.size = area->currentSize;
        section.subjectMemory = true;
        segment.sections.push_back(section);
        writer_->segments.push_back(segment);
        static const char kText[] = ".text";
        // The terminator is copied too, so successive names start at 17, 23, 29, which is what
        // nameOffset follows.
        names_.insert(names_.end(), kText, kText + sizeof kText);
        nameOffset += sizeof kText;
    }
}

bool X86CoreFileGenerator::generateCore(ThreadContext* thread, const siginfo_t* info,
                                        uint64_t sizeCap)
{
    const long page = sysconf(_SC_PAGESIZE);
    pageSize_ = page > 0 ? uint64_t(page) : 4096;
    // Replacing the writer drops the segments of an earlier image, along with its pointers into
    // the vectors.
    writer_.reset(new ELFWriter());
    writer_->type = kCoreType;
    writer_->machine = kMachine386;
    writer_->pageSize = int32_t(pageSize_);
    writer_->pageMask = int32_t(pageSize_ - 1);
    writer_->namesNameOffset = kNameTableName;
    names_.assign(kFirstNames, kFirstNames + sizeof kFirstNames);

    buildNotes(thread, info);
    addNoteSegment();
    addRegionSegments(sizeCap);

    // Set after the regions are added, since their names may have moved the vector's storage.
    writer_->names = names_.data();
    writer_->namesSize = int32_t(names_.size());
    writer_->segmentCount = int32_t(writer_->segments.size());
    size_t sections = 2;
    for (const ELFSegment& segment : writer_->segments)
        sections += segment.sections.size();
    writer_->sectionCount = int32_t(sections);
    return true;
}

// Fails when no image was generated. Mode 0600 limits access to the owner, as the file holds
// process memory.
bool X86CoreFileGenerator::writeCore(const char* name)
{
    return writer_ != nullptr && writer_->writeOut(name, 0600) == ELFWriter::WRITTEN;
}
