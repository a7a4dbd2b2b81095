/* 64 KB buffers copied, cleared and summed: the C library's memcpy and memset at work. */
#include "kernel.h"

#include <string.h>

/* Copies, samples and partly overwrites a buffer for a number of rounds, folding one total of
   sampled bytes per round into the checksum. */
#define BUFFER_BYTES (64 * 1024)

int main(int argc, char** argv)
{
    long rounds = kernelSize(argc, argv, 400);
    unsigned char* source = malloc(BUFFER_BYTES);
    unsigned char* target = malloc(BUFFER_BYTES);
    if (source == NULL || target == NULL)
        return 1;
    for (long i = 0; i < BUFFER_BYTES; i++)
        source[i] = (unsigned char)(i * 31 + 7);
    uint32_t sum = CHECKSUM_START;
    for (long round = 0; round < rounds; round++) {
        long offset = round % 61;
        /* Shortening the copy by the offset, 0 to 60, ends it exactly at the last source byte. */
        long length = BUFFER_BYTES - offset;
        memcpy(target, source + offset, length);
        uint32_t total = 0;
        for (long i = 0; i < length; i += 8)
            total += target[i];
        memset(target + (round % 17), (int)(round & 0xFF), length / 2);
        /* This reads beyond length too; those bytes are set because round 0 has offset 0 and fills
           the whole target. */
        for (long i = 0; i < BUFFER_BYTES; i += 64)
            total += target[i];
        sum = foldChecksum(sum, total);
    }
    free(source);
    free(target);
    printChecksum("memops", sum);
    return 0;
}
