// Where the subject's stack and executable go in the 32-bit subject space.
#ifndef HELIART_FUSE_SLINUX_SX86_SUBJECTLAYOUT_H
#define HELIART_FUSE_SLINUX_SX86_SUBJECTLAYOUT_H

#include <stdint.h>

namespace SubjectLayout {
constexpr uint32_t kStackRoot = 0xbffe0000u;
constexpr uint32_t kLowestStackAddress = 0xbfde0000u;
// An executable that must be placed goes here first when the range is free.
constexpr uint32_t kPreferredLoadBase = 0x70000000u;
// The dynamic loader is placed top-down below this address.
constexpr uint32_t kInterpreterCeiling = 0xbf000000u;
constexpr uint32_t kSubjectPageSize = 4096;
}  // namespace SubjectLayout

#endif
