// Marks a host instruction that touches subject memory as a fault site of the interpreter:
// the instruction's address goes into a section of its kind, which start-up hands to the
// known-fault-site table, so that the fault hook recognises a fault there as one of the
// interpreted instruction's accesses. Put the macro right in front of the instruction's text.
#ifndef HELIART_INTERPRETER_SX86_INTERPRETERFAULTSITES_H
#define HELIART_INTERPRETER_SX86_INTERPRETERFAULTSITES_H

#define HELIART_INTERPRETER_SITE(section)                                                      \
    ".pushsection " section ",\"aw\"\n\t.balign 8\n\t.quad 1f\n\t.popsection\n1:\t"
#define HELIART_INTERPRETER_DATA_SITE HELIART_INTERPRETER_SITE("heliart_interpreter_data_sites")
#define HELIART_INTERPRETER_CODE_SITE HELIART_INTERPRETER_SITE("heliart_interpreter_code_sites")

// Enters every marked instruction in the known-fault-site table (kind 1 for data, 7 for code);
// the exception mechanism serves those kinds. False when the table could not take them all.
bool registerInterpreterFaultSites();

#endif
