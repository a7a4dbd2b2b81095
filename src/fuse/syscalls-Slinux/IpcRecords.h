// SysV IPC records between the x86 layouts (32-bit little-endian words) and the host's. None
// checks an address: callers validate each record's whole range first.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_IPCRECORDS_H
#define HELIART_FUSE_SYSCALLS_SLINUX_IPCRECORDS_H

#include "fuse/syscalls-Slinux/HostIpcRecords.h"
#include "translationDataManager/common/SubjectAddress.h"

#include <stdint.h>

namespace ipcRecords {

// x86 record sizes.
constexpr uint32_t kSembufSize = 6;
constexpr uint32_t kPermSize = 36;
constexpr uint32_t kSemidDsSize = 64;
constexpr uint32_t kOldSemidDsSize = 44;
constexpr uint32_t kSemInfoSize = 40;
constexpr uint32_t kMsqidDsSize = 88;
constexpr uint32_t kMsgInfoSize = 32;
constexpr uint32_t kKludgeSize = 8;
constexpr uint32_t kShmidDsSize = 84;
constexpr uint32_t kShmInfo64Size = 36;
constexpr uint32_t kOldShmInfoSize = 20;
constexpr uint32_t kShmInfoSize = 24;

// The seven words of ipc64_perm at offsets 0 to 24.
void getIpc64Perm(hostIpc::Perm* host, SubjectAddress address);
void putIpc64Perm(SubjectAddress address, const hostIpc::Perm& host);
// count little-endian halfwords into host order.
void getSubjectU16Array(SubjectAddress address, uint16_t* host, uint32_t count);
void putSubjectU16Array(SubjectAddress address, const uint16_t* host, uint32_t count);
void putSubjectWords(const uint32_t* words, SubjectAddress address, uint32_t count);
// count sembufs (three halfwords each) into a host array of 3 x count halfwords.
void getSembufArray(SubjectAddress address, uint16_t* host, uint32_t count);

void getMsqidDs(hostIpc::MsqidDs* host, SubjectAddress address);
void putMsqidDs(SubjectAddress address, const hostIpc::MsqidDs& host);
void putMsgInfo(SubjectAddress address, const hostIpc::MsgInfo& host);
void getSemidDs(hostIpc::SemidDs* host, SubjectAddress address);
void getOldSemidDs(hostIpc::OldSemidDs* host, SubjectAddress address);
void putSemidDs(SubjectAddress address, const hostIpc::SemidDs& host);
void getShmidDs(hostIpc::ShmidDs* host, SubjectAddress address);
void putShmidDs(SubjectAddress address, const hostIpc::ShmidDs& host);
void putShmInfo(SubjectAddress address, const hostIpc::ShmInfo& host);

}  // namespace ipcRecords

#endif
