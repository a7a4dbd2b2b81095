// Whether the host lets the process switch its byte order (prctl PR_GET_ENDIAN).
#ifndef HELIART_PLATFORM_ENDIANCONTROL_H
#define HELIART_PLATFORM_ENDIANCONTROL_H

#include <stdint.h>

class EndianControl {
public:
    // prctl(PR_GET_ENDIAN) as a raw call. Returns 0 when the host answered (the process may
    // switch byte order), otherwise the positive errno ("cannot switch"; the case under qemu).
    // When it answers, *mode receives the current PR_ENDIAN_* value.
    static int probe(uint32_t* mode);

    // prctl(PR_SET_ENDIAN, mode) as a raw call; 0 or the positive errno.
    static int setEndian(uint32_t mode);

    static constexpr uint32_t kPrGetEndian = 19;
    static constexpr uint32_t kPrSetEndian = 20;
    static constexpr uint32_t kEndianBig = 0;
    static constexpr uint32_t kEndianLittle = 1;
};

#endif
