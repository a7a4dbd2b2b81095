# Cross toolchain: 64-bit big-endian PowerPC Linux (ELFv1), static programs whose text lies
# above every 4 GB subject window.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ppc64)

set(CMAKE_C_COMPILER powerpc64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER powerpc64-linux-gnu-g++)
set(CMAKE_ASM_COMPILER powerpc64-linux-gnu-gcc)

# One TOC for the whole program: generated code calls helpers through their descriptors and
# relies on r2 being the program's TOC.
set(CMAKE_C_FLAGS_INIT "-mcpu=power5 -mcmodel=medium")
set(CMAKE_CXX_FLAGS_INIT "-mcpu=power5 -mcmodel=medium")
set(CMAKE_ASM_FLAGS_INIT "-mcpu=power5")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,-Ttext-segment=0x200000000000")

set(CMAKE_FIND_ROOT_PATH /usr/powerpc64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Every project binary starts through the runner: directly on a ppc64 host, under qemu elsewhere.
get_filename_component(_heliart_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${_heliart_root}/scripts/run-target")
