// One root string with its length, immutable once published.
#ifndef HELIART_FUSE_COMMON_SUBJECTWORLDROOTRECORD_H
#define HELIART_FUSE_COMMON_SUBJECTWORLDROOTRECORD_H

#include "fuse/common/BaseFuse.h"

#include <stddef.h>

// A walk takes one snapshot of each root so that a concurrent chroot cannot give it a string
// and a length that belong to different roots.
struct SubjectWorldRootRecord {
    size_t length;
    char text[1];
};

const SubjectWorldRootRecord* currentRootRecord(BaseFuse::SubjectWorldRootType type);

#endif
