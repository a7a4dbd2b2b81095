// Register numberings shared by the code generator and the PowerPC back end.
#ifndef HELIART_CODEGENERATOR_COMMON_REGISTERIDS_H
#define HELIART_CODEGENERATOR_COMMON_REGISTERIDS_H

#include <stdint.h>

// Target register: 0-31 r0-r31, 32-63 f0-f31, 96 CTR, 2046 none.
typedef uint32_t TRegID;
// Abstract register: 0-181 subject state in RegisterID order, 182-1981 temporaries, 2046 none.
typedef uint32_t ARegID;

// A register class as the front end reports it for an abstract register.
enum FrontEndRegType : uint32_t {
    kFrontEndInteger32 = 0,
    kFrontEndX87 = 1,
    kFrontEndFloat = 2,
    kFrontEndMmx = 3,
    kFrontEndOther = 4,
};

// A register class as the back end sees it.
enum BackEndRegType : uint32_t {
    kBackEndGeneral = 0,
    kBackEndFloating = 1,
};

constexpr uint32_t kNoRegister = 2046;
constexpr TRegID kFirstFloatingTReg = 32;
constexpr TRegID kCounterTReg = 96;
constexpr ARegID kReservedTargetMark = 1983;

#endif
