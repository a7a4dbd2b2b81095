// Operations of other subsystems (process environment, interpreter, translation control, precise
// exceptions, memory consistency) that partitions and the subject code manager call. The weak
// bodies here are the defaults a floor above may replace; the run loop's are its own.
#ifndef HELIART_TRANSLATIONDATAMANAGER_COMMON_MANAGERNEIGHBOURS_H
#define HELIART_TRANSLATIONDATAMANAGER_COMMON_MANAGERNEIGHBOURS_H

#include "subjectMachineStateManager/common/TranslationControlSwitchValues.h"

#include <stdint.h>

class BasicBlock;
class Partition;
class SubjectCodeBackup;
struct LibraryDescriptor;
struct PartitionDescription;


namespace neighbours {
// Fuse::protectRegion: setCodeProtection (never more than the subject allows), its failure
// fatal.
void protectRegion(uint32_t start, uint64_t length, bool read, bool write, bool execute);
// Fuse::protectPartitionRange / Fuse::protectDescriptionRange: the entry's whole range.
void protectPartitionRange(Partition* partition, bool read, bool write, bool execute);
void protectDescriptionRange(PartitionDescription* description, bool read, bool write,
                             bool execute);
// GenericSubjectInterpreter::invalidateExecutionCounts / forceTranslationNext (bodies in the run
// loop, which links the interpreter).
void invalidateExecutionCounts(uint32_t low, uint32_t high);
void forceTranslationNext(uint32_t subjectAddress);
// raisePreciseExceptionLevel (may request a flush).
void raisePreciseExceptionLevel(int reason);
// storePreciseCode / storeMemoryConsistencyMode into a descriptor.
void storePreciseCode(LibraryDescriptor* descriptor);
void storeMemoryConsistencyMode(LibraryDescriptor* descriptor);
// verifySubjectCodeBackup: 1 when the saved copy matches subject memory, 0 otherwise or none
// (body in the run loop).
int verifySubjectCodeBackup(BasicBlock* block, SubjectCodeBackup* backup);
// Device, inode, time words and identity word of an open file: the process environment's
// descriptor identity table through the hook it installs at start-up; without one, fstat.
void lookupFileIdentity(int fd, LibraryDescriptor* out);
typedef void (*FileIdentityLookup)(int fd, LibraryDescriptor* out);
void setFileIdentityLookup(FileIdentityLookup lookup);
// The subject executable's entry address, as the program loader recorded it with
// setProgramEntryAddress (0 until it does).
uint32_t programEntryAddress();
void setProgramEntryAddress(uint32_t entry);
}  // namespace neighbours

#endif
