// Whole packet filter tables between the two layouts: the host's answer to the subject's, and
// the subject's replacement to the host's.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_NETFILTERTABLES_H
#define HELIART_FUSE_SYSCALLS_SLINUX_NETFILTERTABLES_H

#include <stdint.h>

namespace netfilter {

constexpr uint32_t kInfoSize = 84;              // ipt_getinfo, both sides
constexpr uint32_t kSubjectEntriesHead = 36;    // ipt_get_entries: name, size
constexpr uint32_t kHostEntriesHead = 40;
constexpr uint32_t kSubjectReplaceHead = 92;    // ipt_replace
constexpr uint32_t kHostReplaceHead = 96;
constexpr uint32_t kCountersOffset = 88;        // the counters pointer in ipt_replace
constexpr uint32_t kCounterPairSize = 16;

// A byte buffer of one side.
struct TableBuffer {
    uint8_t* bytes;
    uint32_t size;
};

} // namespace netfilter

struct CommonIPTGetInfo {
    uint8_t bytes[netfilter::kInfoSize];
};
typedef netfilter::TableBuffer SubjectIPTGetEntries;
typedef netfilter::TableBuffer TargetIPTGetEntries;
typedef netfilter::TableBuffer SubjectIPTReplace;
typedef netfilter::TableBuffer TargetIPTReplace;

// Host info and entries to the subject's. subjectEntries must have room for as many bytes as
// the host entries take (subject records are never larger); its size becomes the converted
// length. False for a malformed host table.
bool superMangleAllNetfilterInformation(CommonIPTGetInfo* subjectInfo,
                                        const CommonIPTGetInfo* hostInfo,
                                        SubjectIPTGetEntries* subjectEntries,
                                        const TargetIPTGetEntries* hostEntries);

// The host size of the subject's replacement (head included); 0 when malformed.
uint32_t hostReplaceSize(const SubjectIPTReplace* subject);
// The subject's replacement into `host` (hostReplaceSize bytes; the counters pointer is the
// caller's). False when malformed.
bool getIPTReplace(TargetIPTReplace* host, const SubjectIPTReplace* subject);

#endif
