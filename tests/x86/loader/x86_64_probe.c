/* An x86-64 program without a C library: the peeker must tell it from the x86 programs. */
int x86_64ProbeEntry(void)
{
    return 64;
}
