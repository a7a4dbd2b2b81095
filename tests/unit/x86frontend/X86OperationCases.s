# x86 cases of the operation tests: each runs from its label to the next.
	.text
	.globl case_nop
case_nop:
	nop
