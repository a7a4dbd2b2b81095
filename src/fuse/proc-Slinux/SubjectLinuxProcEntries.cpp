/*
 * Looks up what an operation does with a /proc entry in a constant table built from the .def file,
 * where one letter stands for each action; both lookups check the index and then use it directly
 * as the row number.
 */
#include "fuse/proc-Slinux/SubjectLinuxProcEntries.h"
#include "fuse/proc-Slinux/ProcEmulation.h"

namespace {

struct EntryRow {
    int index;
    const char* path;
    SubjectProcAction actions[SUBJECT_PROC_COLUMN_COUNT];
};

#define P ON_PROC_PATH
#define W ON_WORLD_PROC
#define K THROUGH_LINK
#define S SYNTHESISED
#define H HOST_FILE
#define D IS_DIRECTORY
#define N NOT_A_LINK
#define G FAKE_LISTING
#define E NOT_A_DIRECTORY
#define F NOT_EMULATED
// The order of the values must be that of SubjectProcColumn, since a column number indexes
// `actions` directly.
#define SUBJECT_PROC_ENTRY(index, path, stat, pread, readlink, getdents, access, utime, statfs, \
                           chdir)                                                             \
    {index, path, {stat, pread, readlink, getdents, access, utime, statfs, chdir}},
// Too many rows fail to compile, but missing ones would be zero-filled silently.
const EntryRow kRows[PROC_PATH_COUNT] = {
#include "fuse/proc-Slinux/SubjectLinuxProcEntries.def"
};
#undef SUBJECT_PROC_ENTRY
#undef P
#undef W
#undef K
#undef S
#undef H
#undef D
#undef N
#undef G
#undef E
#undef F

} // namespace

SubjectProcAction subjectProcAction(SubjectProcColumn column, int index)
{
    if (index < 0 || index >= PROC_PATH_COUNT)
        return NOT_EMULATED;
    return kRows[index].actions[column];
}

const char* subjectProcEntryPath(int index)
{
    return index >= 0 && index < PROC_PATH_COUNT ? kRows[index].path : nullptr;
}
