# x86 cases of the MMX handler tests: each runs from its label to the next; most end with a
# jump through EDX so that a block that does not end at the MMX instruction ends there.
	.text
	.macro case name
	.globl case_\name
case_\name:
	.endm
	case movq_registers
	movq %mm1, %mm0
	jmp *%edx
	case movq_load
	movq 8(%ecx), %mm2
	jmp *%edx
	case movq_store
	movq %mm3, 8(%ecx)
	jmp *%edx
	case movd_from_eax
	movd %eax, %mm4
	jmp *%edx
	case movd_from_sum
	addl %ebx, %eax
	movd %eax, %mm4
	jmp *%edx
	case movd_from_memory
	movd 8(%ecx), %mm5
	jmp *%edx
	case movd_to_ebx
	movd %mm6, %ebx
	jmp *%edx
	case movd_to_memory
	movd %mm7, 8(%ecx)
	jmp *%edx
	case pand
	pand %mm1, %mm0
	jmp *%edx
	case pandn_memory
	pandn 8(%ecx), %mm0
	jmp *%edx
	case por
	por %mm1, %mm0
	jmp *%edx
	case pxor
	pxor %mm1, %mm0
	jmp *%edx
	case pxor_itself
	pxor %mm0, %mm0
	jmp *%edx
	case emms
	emms
	jmp *%edx
	case punpcklbw
	punpcklbw %mm2, %mm5
	jmp *%edx
	case punpcklwd
	punpcklwd %mm2, %mm5
	jmp *%edx
	case punpckldq
	punpckldq %mm2, %mm5
	jmp *%edx
	case punpckhbw
	punpckhbw %mm2, %mm5
	jmp *%edx
	case punpckhwd
	punpckhwd %mm2, %mm5
	jmp *%edx
	case punpckhdq
	punpckhdq %mm2, %mm5
	jmp *%edx
	case packsswb
	packsswb %mm2, %mm5
	jmp *%edx
	case packssdw
	packssdw %mm2, %mm5
	jmp *%edx
	case packuswb
	packuswb %mm2, %mm5
	jmp *%edx
	case pcmpgtb
	pcmpgtb %mm2, %mm5
	jmp *%edx
	case pcmpgtw
	pcmpgtw %mm2, %mm5
	jmp *%edx
	case pcmpgtd
	pcmpgtd %mm2, %mm5
	jmp *%edx
	case pcmpeqb
	pcmpeqb %mm2, %mm5
	jmp *%edx
	case pcmpeqw
	pcmpeqw %mm2, %mm5
	jmp *%edx
	case pcmpeqd
	pcmpeqd %mm2, %mm5
	jmp *%edx
	case paddb
	paddb %mm2, %mm5
	jmp *%edx
	case paddw
	paddw %mm2, %mm5
	jmp *%edx
	case paddd
	paddd %mm2, %mm5
	jmp *%edx
	case paddsb
	paddsb %mm2, %mm5
	jmp *%edx
	case paddsw
	paddsw %mm2, %mm5
	jmp *%edx
	case paddusb
	paddusb %mm2, %mm5
	jmp *%edx
	case paddusw
	paddusw %mm2, %mm5
	jmp *%edx
	case psubb
	psubb %mm2, %mm5
	jmp *%edx
	case psubw
	psubw %mm2, %mm5
	jmp *%edx
	case psubd
	psubd %mm2, %mm5
	jmp *%edx
	case psubsb
	psubsb %mm2, %mm5
	jmp *%edx
	case psubsw
	psubsw %mm2, %mm5
	jmp *%edx
	case psubusb
	psubusb %mm2, %mm5
	jmp *%edx
	case psubusw
	psubusw %mm2, %mm5
	jmp *%edx
	case pmullw
	pmullw %mm2, %mm5
	jmp *%edx
	case pmulhw
	pmulhw %mm2, %mm5
	jmp *%edx
	case pmaddwd
	pmaddwd %mm2, %mm5
	jmp *%edx
	case psrlw
	psrlw %mm2, %mm5
	jmp *%edx
	case psrld
	psrld %mm2, %mm5
	jmp *%edx
	case psrlq
	psrlq %mm2, %mm5
	jmp *%edx
	case psraw
	psraw %mm2, %mm5
	jmp *%edx
	case psrad
	psrad %mm2, %mm5
	jmp *%edx
	case psllw
	psllw %mm2, %mm5
	jmp *%edx
	case pslld
	pslld %mm2, %mm5
	jmp *%edx
	case psllq
	psllq %mm2, %mm5
	jmp *%edx
	case paddsw_memory
	paddsw 8(%ecx), %mm1
	jmp *%edx
	case psrlw_immediate
	psrlw $8, %mm1
	jmp *%edx
	case psrld_immediate
	psrld $8, %mm1
	jmp *%edx
	case psrlq_immediate
	psrlq $8, %mm1
	jmp *%edx
	case psraw_immediate
	psraw $8, %mm1
	jmp *%edx
	case psrad_immediate
	psrad $8, %mm1
	jmp *%edx
	case psllw_immediate
	psllw $8, %mm1
	jmp *%edx
	case pslld_immediate
	pslld $8, %mm1
	jmp *%edx
	case psllq_immediate
	psllq $8, %mm1
	jmp *%edx
