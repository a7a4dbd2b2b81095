// The members of a group block as its region data names them: the group-block translation
// fills this view from its member records, which live on a higher floor.
#ifndef HELIART_SUBJECTMACHINESTATEMANAGER_EXCEPTIONS_COMMON_GROUPBLOCKMEMBERLIST_H
#define HELIART_SUBJECTMACHINESTATEMANAGER_EXCEPTIONS_COMMON_GROUPBLOCKMEMBERLIST_H

#include <stdint.h>

class BasicBlock;

struct GroupBlockMember {
    BasicBlock* block;
    // Where the member's code begins in the group block: the first word of its
    // code-information record.
    uint64_t codeStart;
    // The member record's flag word; bit 28 set: the member gets no region entry.
    uint32_t flagWord;
};

struct GroupBlockMemberList {
    const GroupBlockMember* members;
    uint32_t count;
};

#endif
