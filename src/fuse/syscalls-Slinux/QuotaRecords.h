// The records of quotactl, as tables of fields: each field's offset in the x86 record
// (little-endian, packed to 4 bytes) and in the host's (big-endian, natural alignment).
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_QUOTARECORDS_H
#define HELIART_FUSE_SYSCALLS_SLINUX_QUOTARECORDS_H

#include <stdint.h>

struct QuotaField {
    uint16_t subjectOffset;
    uint16_t hostOffset;
    uint8_t width;  // 1, 2, 4 or 8 bytes
};

struct QuotaRecordLayout {
    const QuotaField* fields;
    uint32_t fieldCount;
    uint32_t subjectSize;
    uint32_t hostSize;
};

extern const QuotaRecordLayout quotaBlockLimits;   // if_dqblk: 68 bytes, 72 on the host
extern const QuotaRecordLayout quotaInformation;   // if_dqinfo: 24 on both
extern const QuotaRecordLayout xfsDiskQuota;       // fs_disk_quota: 112 on both
extern const QuotaRecordLayout xfsQuotaStatus;     // fs_quota_stat: 68, 80 on the host
extern const QuotaRecordLayout quotaWord;          // a format or flags word

// Between validated subject memory and a host record of layout.hostSize bytes.
void loadQuotaRecord(const QuotaRecordLayout& layout, uint32_t subject, uint8_t* host);
void storeQuotaRecord(const QuotaRecordLayout& layout, const uint8_t* host, uint32_t subject);

#endif
