/* FLDL2T, FLDL2E, FLDPI, FLDLN2 and FLDLG2 (and FLD1, FLDZ) under each rounding control: the
 * x87 rounds its internal constants by the control, so up, down and toward zero differ from
 * nearest in the last place. Each value prints stored as a double (FSTP m64, rounded by the
 * same control) and, unless the argument is "double", as 80 bits (FSTP m80). */
#include <stdio.h>
#include <string.h>

static void load(int which, unsigned short control, unsigned char extended[10], unsigned long long *dbl)
{
    unsigned short saved;
    __asm__ volatile("fnstcw %0\n\tfldcw %1" : "=m"(saved) : "m"(control));
    switch (which) {
    case 0: __asm__ volatile("fld1\n\tfld %%st(0)\n\tfstpt %0\n\tfstpl %1" : "=m"(*(unsigned char(*)[10])extended), "=m"(*dbl)); break;
    case 1: __asm__ volatile("fldz\n\tfld %%st(0)\n\tfstpt %0\n\tfstpl %1" : "=m"(*(unsigned char(*)[10])extended), "=m"(*dbl)); break;
    case 2: __asm__ volatile("fldl2t\n\tfld %%st(0)\n\tfstpt %0\n\tfstpl %1" : "=m"(*(unsigned char(*)[10])extended), "=m"(*dbl)); break;
    case 3: __asm__ volatile("fldl2e\n\tfld %%st(0)\n\tfstpt %0\n\tfstpl %1" : "=m"(*(unsigned char(*)[10])extended), "=m"(*dbl)); break;
    case 4: __asm__ volatile("fldpi\n\tfld %%st(0)\n\tfstpt %0\n\tfstpl %1" : "=m"(*(unsigned char(*)[10])extended), "=m"(*dbl)); break;
    case 5: __asm__ volatile("fldln2\n\tfld %%st(0)\n\tfstpt %0\n\tfstpl %1" : "=m"(*(unsigned char(*)[10])extended), "=m"(*dbl)); break;
    default: __asm__ volatile("fldlg2\n\tfld %%st(0)\n\tfstpt %0\n\tfstpl %1" : "=m"(*(unsigned char(*)[10])extended), "=m"(*dbl)); break;
    }
    __asm__ volatile("fldcw %0" : : "m"(saved));
}

int main(int argc, char **argv)
{
    static const char *const names[] = {"fld1", "fldz", "fldl2t", "fldl2e", "fldpi", "fldln2", "fldlg2"};
    static const char *const modes[] = {"nearest", "down", "up", "zero"};
    const int doublesOnly = argc > 1 && strcmp(argv[1], "double") == 0;
    int which, rc, i;
    for (which = 0; which < 7; ++which)
        for (rc = 0; rc < 4; ++rc) {
            unsigned char extended[10];
            unsigned long long dbl;
            load(which, (unsigned short)(0x037F | rc << 10), extended, &dbl);
            printf("%-6s %-7s double %016llx", names[which], modes[rc], dbl);
            if (!doublesOnly) {
                printf(" extended ");
                for (i = 9; i >= 0; --i)
                    printf("%02x", extended[i]);
            }
            printf("\n");
        }
    return 0;
}
