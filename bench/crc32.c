/* Table-driven CRC32 (the reflected 0xEDB88320 polynomial) over a generated buffer. */
#include "kernel.h"

/* Fills a buffer from a linear congruential generator, takes its CRC four times through a
   256-entry lookup table and prints one folded checksum. makeTable must run before crc32, which
   reads the table without a check. */
static uint32_t crcTable[256];

static void makeTable(void)
{
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = n;
        for (int k = 0; k < 8; k++)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        crcTable[n] = c;
    }
}

static uint32_t crc32(uint32_t crc, const unsigned char* data, long length)
{
    crc = ~crc;
    for (long i = 0; i < length; i++)
        crc = crcTable[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

int main(int argc, char** argv)
{
    long length = kernelSize(argc, argv, 4000000);
    unsigned char* data = malloc(length);
    if (data == NULL)
        return 1;
    uint32_t seed = 12345;
    for (long i = 0; i < length; i++) {
        seed = seed * 1103515245u + 12345u;
        /* The low bits of a generator modulo 2^32 repeat after short periods, so the byte comes
           from bits 16 to 23. */
        data[i] = (unsigned char)(seed >> 16);
    }
    makeTable();
    uint32_t sum = CHECKSUM_START;
    for (int round = 0; round < 4; round++)
        sum = foldChecksum(sum, crc32((uint32_t)round, data, length));
    free(data);
    printChecksum("crc32", sum);
    return 0;
}
