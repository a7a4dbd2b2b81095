/* The page-range table's size and its unmapped entry, for the assembler file that holds the
   table and for the C++ that checks them against the mapper's own constants. */
#ifndef HELIART_TRANSLATIONDATAMANAGER_COMMON_PAGERANGETABLELAYOUT_H
#define HELIART_TRANSLATIONDATAMANAGER_COMMON_PAGERANGETABLELAYOUT_H

#define HELIART_PAGE_RANGE_TABLE_ENTRIES 1048576
#define HELIART_PAGE_RANGE_UNMAPPED 127

#endif
