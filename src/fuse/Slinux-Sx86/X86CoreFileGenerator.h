// Builds the x86 core image of the subject process: a 32-bit little-endian ELF core file with
// the i386 notes of every thread and the contents of the subject's readable regions.
#ifndef HELIART_FUSE_SLINUX_SX86_X86COREFILEGENERATOR_H
#define HELIART_FUSE_SLINUX_SX86_X86COREFILEGENERATOR_H

#include "fuse/Slinux-Sx86/CoreFileGenerator.h"
#include "fuse/Slinux-Sx86/ELFWriter.h"

#include <memory>
#include <vector>

class X86CoreFileGenerator : public CoreFileGenerator {
public:
    static constexpr uint32_t kNameTableName = 1;  // ".shstrtab"
    static constexpr uint32_t kNoteSectionName = 11;  // "note0"
    static constexpr uint32_t kFirstTextName = 17;  // ".text", once per loaded region

    bool generateCore(ThreadContext* thread, const siginfo_t* info, uint64_t sizeCap) override;
    bool writeCore(const char* name) override;

    // The image, for its tests.
    const ELFWriter* image() const { return writer_.get(); }

private:
    void buildNotes(ThreadContext* thread, const siginfo_t* info);
    void addNoteSegment();
    void addRegionSegments(uint64_t sizeCap);
    // The file's size with the segments added so far and the name table.
    uint64_t fileSizeSoFar() const;

    uint64_t pageSize_ = 4096;
    std::vector<uint8_t> notes_;
    std::vector<char> names_;
    std::unique_ptr<ELFWriter> writer_;
};

#endif
