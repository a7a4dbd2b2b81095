/* Calls into the C library (another mapping than the program's) before and after a loop whose
 * base + index sums wrap past 4 GB at every access, many times over: after enough of those
 * accesses the code made so far is dropped, and the calls that follow, with no system call
 * between, still reach the library's code and come back. Built dynamic, so that the calls
 * cross from the program's mapping into the library's. */
#include <stdio.h>
#include <stdlib.h>

static int table[400];

/* sum of table[0..n) through an index from -n up to 0 and a pointer to the end */
static int sumFromBelowZero(const int* end, int n)
{
    int sum = 0;
    int index = -n;
    __asm__ volatile("1:\n\t"
                     "addl (%2,%1,4), %0\n\t"
                     "incl %1\n\t"
                     "jnz 1b"
                     : "+r"(sum), "+r"(index)
                     : "r"(end)
                     : "cc", "memory");
    return sum;
}

/* Library calls only, no system call: strtol, abs and bsearch run in the library. */
static int compareInts(const void* a, const void* b)
{
    return *(const int*)a - *(const int*)b;
}

static long libraryWork(int rounds)
{
    static const char* const texts[] = {"12345", "-77", "0x1f", "  42", "9999999"};
    long total = 0;
    for (int i = 0; i < rounds; ++i) {
        total += strtol(texts[i % 5], NULL, 0);
        total += abs(i - rounds / 2);
        int key = (i * 7) % 400;
        const int* found = bsearch(&key, table, 400, sizeof table[0], compareInts);
        total += found != NULL ? *found : -1;
    }
    return total;
}

int main(void)
{
    for (int i = 0; i < 400; ++i)
        table[i] = i;
    long before = libraryWork(300);
    long sums = 0;
    for (int round = 0; round < 4; ++round)
        sums += sumFromBelowZero(table + 400, 400);
    long after = libraryWork(3000);
    printf("before %ld sums %ld after %ld\n", before, sums, after);
    return 0;
}
