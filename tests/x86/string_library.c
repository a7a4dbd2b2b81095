/* The C library's memcpy, memset, strlen, strchr and memcmp on buffers that end at a page
   whose successor is not mapped, at every alignment and sizes from 0 to 300: a routine that
   reads one byte too far faults. Prints a checksum per routine. */
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

static unsigned mix(unsigned sum, unsigned value) { return sum * 33 + value; }

int main(void)
{
    long page = sysconf(_SC_PAGESIZE);
    unsigned char* area = mmap(0, 4 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED || mprotect(area + 2 * page, page, PROT_NONE) != 0) {
        perror("mmap");
        return 1;
    }
    unsigned char* end = area + 2 * page; /* the first byte that faults */
    unsigned char* low = area;            /* a second buffer in the first page */
    unsigned copy = 0, set = 0, length = 0, find = 0, compare = 0;
    for (unsigned size = 0; size <= 300; size += (size < 40 ? 1 : 13)) {
        for (unsigned align = 0; align < 8; ++align) {
            unsigned char* at = end - size - align;
            for (unsigned i = 0; i < size; ++i)
                low[align + i] = (unsigned char)(i * 13 + align + 1);
            memcpy(at, low + align, size);
            for (unsigned i = 0; i < size; ++i)
                copy = mix(copy, at[i]);
            memset(at, (int)(size + align), size);
            for (unsigned i = 0; i < size; ++i)
                set = mix(set, at[i]);
            /* A string that ends with its terminator in the last byte before the gap. */
            if (size > 0) {
                unsigned char* s = end - size - align;
                for (unsigned i = 0; i + 1 < size; ++i)
                    s[i] = (unsigned char)('a' + (i + align) % 26);
                s[size - 1] = 0;
                memset(end - align, 0, align);
                length = mix(length, (unsigned)strlen((char*)s));
                char* hit = strchr((char*)s, 'a' + (int)(size % 26));
                find = mix(find, hit ? (unsigned)(hit - (char*)s) : 0xFFFFu);
                hit = strchr((char*)s, 0);
                find = mix(find, (unsigned)(hit - (char*)s));
            }
            memcpy(low + 512, end - size - align, size);
            int same = memcmp(low + 512, end - size - align, size);
            if (size > 0)
                low[512 + size / 2] ^= 0x40;
            int differ = memcmp(low + 512, end - size - align, size);
            compare = mix(compare, (unsigned)(same == 0) * 2 + (differ < 0 ? 0 : differ > 0 ? 1 : 3));
        }
    }
    printf("memcpy %08x\nmemset %08x\nstrlen %08x\nstrchr %08x\nmemcmp %08x\n", copy, set, length, find, compare);
    return 0;
}
