// The access profile of one translated block: for each of its subject instructions that faulted
// on subject memory, the kinds of access seen (bits 1 shared window, 2 private window; 3 both;
// 4 an index register that had to be re-pointed). Retranslation reads it to make those
// instructions memory-consistent.
#ifndef HELIART_TRANSLATIONDATAMANAGER_COMMON_TARGETCODEPROFILE_H
#define HELIART_TRANSLATIONDATAMANAGER_COMMON_TARGETCODEPROFILE_H

#include <stdint.h>

class TargetCodeProfile {
public:
    struct Entry {
        uint64_t key;  // the instruction's key in the block's fault data
        uint32_t kinds;
    };

    TargetCodeProfile() {}
    ~TargetCodeProfile();
    TargetCodeProfile(const TargetCodeProfile&) = delete;
    TargetCodeProfile& operator=(const TargetCodeProfile&) = delete;

    // Adds a kind to the instruction's entry: 4 stays 4, 3 becomes 4, anything else takes the
    // union; an instruction not yet present is appended. True when an entry was appended or
    // changed.
    bool merge(uint64_t key, uint32_t kind);
    // The kinds of an instruction, 0 when it has no entry.
    uint32_t kindsOf(uint64_t key) const;
    uint32_t count() const { return count_; }
    const Entry* entries() const { return entries_; }

private:
    Entry* entries_ = nullptr;
    uint32_t count_ = 0;
    uint32_t capacity_ = 0;
};

#endif
