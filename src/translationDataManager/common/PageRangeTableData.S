# The page-range table of the subject space (MultiRangePosixMemoryMapper::pageRangeTable), one
# byte per subject page, every page unmapped. The assembler fills it into the program's data:
# no start spends a fill of the whole megabyte, and only the parts of it in use are ever touched.

#include "translationDataManager/common/PageRangeTableLayout.h"

#define TABLE _ZN27MultiRangePosixMemoryMapper14pageRangeTableE

        .section ".data.heliart_page_ranges", "aw", @progbits
        .balign 8
        .globl TABLE
        .type TABLE, @object
        .size TABLE, HELIART_PAGE_RANGE_TABLE_ENTRIES
TABLE:
        .fill HELIART_PAGE_RANGE_TABLE_ENTRIES, 1, HELIART_PAGE_RANGE_UNMAPPED

        .section .note.GNU-stack, "", @progbits
