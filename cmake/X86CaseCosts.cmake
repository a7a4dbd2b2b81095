# Seconds that the longest end-to-end cases take on 8 processors, as CTest COST: without times of
# an earlier run in the tree (CTest keeps them in Testing/Temporary), a parallel run starts these
# first instead of ending on them. string_instructions: a full run; busybox sed and gzip: 963 s
# and 1218 s on a machine loaded four times over, scaled down. Every other interpreted run counts
# a little more than the translated and default runs of a case: interpretation is the slow mode.
set(HELIART_X86_COST_x86_string_instructions_interpreted 235)
set(HELIART_X86_COST_x86_busybox_gzip_interpreted 250)
set(HELIART_X86_COST_x86_busybox_sed_interpreted 200)
set(HELIART_X86_COST_MODE_interpreted 3)
set(HELIART_X86_COST_MODE_translated 2)
set(HELIART_X86_COST_MODE_default 1)
