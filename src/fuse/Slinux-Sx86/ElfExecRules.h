// What the x86 Linux kernel makes of an ELF program and its interpreter when it executes them,
// judged from the files' bytes alone. Some faults make execve refuse the file with an errno while
// the caller's image still stands; the others are found only after the kernel has given that
// image up, and end the new process by a signal instead.
#ifndef HELIART_FUSE_SLINUX_SX86_ELFEXECRULES_H
#define HELIART_FUSE_SLINUX_SX86_ELFEXECRULES_H

#include <stdint.h>

struct ElfProgramVerdict {
    int error;                  // the errno execve returns; 0 when the kernel goes on
    bool hasInterpreter;        // PT_INTERP names an interpreter
    uint64_t interpreterOffset; // its name in the file, up to its first NUL
    uint32_t interpreterLength;
};

class ElfExecRules {
public:
    // The page of the x86 kernel's ELF loader and the top of the subject's space (an i386
    // kernel's 3 GB process space).
    static constexpr uint64_t kPage = 4096;
    static constexpr uint64_t kTaskSize = 0xc0000000u;
    // At most one page of program headers, and a PT_INTERP name of at most PATH_MAX bytes.
    static constexpr uint32_t kMostProgramHeaders = kPage / 32;
    static constexpr uint64_t kLongestInterpreter = 4096;

    // True for an ELF file of the i386 machines (EM_386, EM_486), whatever else it holds: the
    // kernel's i386 loader reads it as a 32-bit little-endian file whatever its identification
    // bytes say.
    static bool isI386File(const uint8_t* bytes, uint64_t size);
    // The checks of the program's own file before its interpreter is opened: ENOEXEC for a
    // header, program-header table or PT_INTERP entry the kernel does not take, EIO for a
    // PT_INTERP name that lies past the end of the file.
    static ElfProgramVerdict checkProgram(const uint8_t* bytes, uint64_t size);
    // The checks of the opened interpreter's file: EIO when its header is cut short, ELIBBAD
    // when it is no i386 ELF file or its program headers are not taken; 0 otherwise.
    static int checkInterpreter(const uint8_t* bytes, uint64_t size);
    // The signal that ends the process while the kernel builds the image from this file, once
    // the caller's image is gone (0 when the image is built): SIGSEGV for a segment it cannot
    // map or size, or a break whose page lies past the end of the file. Whole pages of a
    // segment past the end of the file do not stop the image: touching one raises SIGBUS.
    // `interpreter` applies the interpreter's rules.
    static int imageFault(const uint8_t* bytes, uint64_t size, bool interpreter);
};

#endif
