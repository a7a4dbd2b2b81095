// The text of an open generated /proc file as Linux's seq_file keeps it: made at the first read
// (and at a read at offset 0), later reads served from it, so that a reader taking a few bytes
// at a time sees one whole text whatever the process does meanwhile. maps is made record by
// record as reads reach them, as Linux walks the mappings from where the last read stopped.
#ifndef HELIART_FUSE_PROC_SLINUX_PROCTEXTSNAPSHOT_H
#define HELIART_FUSE_PROC_SLINUX_PROCTEXTSNAPSHOT_H

#include "subjectMachineStateManager/common/FileDescriptorEntry.h"

#include <stddef.h>
#include <stdint.h>

// Where an entry's whole text comes from: one read from offset 0.
class ProcTextSource {
public:
    // Up to `size` bytes of the text from its start: the count, or -1 with the errno in *error.
    virtual int64_t readFromStart(void* buffer, size_t size, int* error) = 0;

protected:
    ~ProcTextSource() = default;
};

namespace procTextSnapshot {

// A record-wise text has read all its records.
constexpr uint64_t kRecordsDone = ~uint64_t(0);

// Whether reads of the /proc path table's entry `index` are served from a kept text (not the
// links, which open the world's files, nor /proc/kmsg, which never ends).
bool keepsText(int index);
// Whether the entry's text is made record by record.
bool recordWise(int index);

// The whole text made afresh into `out` (malloc'd, never null when true): false with the errno
// in *error.
bool make(ProcTextSource* source, CachedFileContent* out, int* error);

// The records (lines, each starting with "start-end" in hexadecimal) of the fresh text `fresh`
// that end past *resume, appended to `text` while it holds fewer than `want` bytes (one at the
// least); *resume moves to the end address of the last one taken, or to kRecordsDone when none
// was left. False when the text could not grow.
bool appendRecords(const char* fresh, uint64_t freshLength, uint64_t* resume,
                   CachedFileContent* text, uint64_t want);

} // namespace procTextSnapshot

#endif
