/* The displacement that generated code finds in a register from every entry on: a subject
   access at a + 8 (an argument, a frame word) takes the indexed form with that register and a
   as its terms, with no add of its own (the reversed loads and stores have no displacement).
   The sum is the one the add would make, in all 64 bits. Plain defines: the entry glue sets
   the register. */
#ifndef HELIART_CODEGENERATOR_TPPC_HELDDISPLACEMENT_H
#define HELIART_CODEGENERATOR_TPPC_HELDDISPLACEMENT_H

#define HELIART_HELD_DISPLACEMENT_REGISTER 21
#define HELIART_HELD_DISPLACEMENT 8

#endif
