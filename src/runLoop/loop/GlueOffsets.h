/* Record offsets that the glue reads, shared by the assembly and the C++ that checks them. */
#ifndef HELIART_RUNLOOP_LOOP_GLUEOFFSETS_H
#define HELIART_RUNLOOP_LOOP_GLUEOFFSETS_H

#define GLUE_BLOCK_TARGET_CODE 8
#define GLUE_BLOCK_SUBJECT_ADDRESS 32
#define GLUE_BLOCK_ENTRY_BORDER_GUARD 80
#define GLUE_GUARD_PARTITION 88
#define GLUE_GUARD_TARGET_BLOCK 96
#define GLUE_CONTEXT_CACHED_PARTITION 832
/* The mark of a thread that is between partitions. */
#define GLUE_ANY_PARTITION (-256)

#endif
