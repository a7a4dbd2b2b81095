// Reads the facts of an ELF file that are needed before loading it: validity, class, byte
// order, machine and the interpreter named by PT_INTERP.
#ifndef HELIART_FUSE_SLINUX_ELFPEEKER_H
#define HELIART_FUSE_SLINUX_ELFPEEKER_H

#include <stdint.h>

class ELFPeeker {
public:
    ELFPeeker();
    ~ELFPeeker();
    ELFPeeker(const ELFPeeker&) = delete;
    ELFPeeker& operator=(const ELFPeeker&) = delete;

    // Reads the file named by path when fd is -1, else the open descriptor (left open).
    void readFile(const char* path, bool readSymbols, int fd);
    // 8 for x86; 1 for a file that is not valid or of an unknown machine.
    uint32_t getArchitecture() const;

    bool isValid() const { return valid; }
    const char* getInterpreter() const { return interpreter; }
    uint32_t getMachine() const { return machine; }
    uint32_t getClassBits() const { return classBits; }
    bool isByteSwapped() const { return byteSwap; }
    int getOpenError() const { return openError; }

private:
    bool byteSwap;
    char* interpreter;
    int openError;
    bool valid;
    uint32_t classBits;
    uint32_t machine;
    uint32_t flags;
};

#endif
