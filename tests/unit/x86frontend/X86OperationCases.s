# x86 cases of the operation tests: each runs from its label to the next. Most end with a
# jump through EDX so that the block ends there.
	.text
	.macro case name
	.globl case_\name
case_\name:
	.endm

	case lock_add_memory
	lock addl %ebx, (%ecx)
	jmp *%edx
	case lock_add_into_register
	.byte 0xf0, 0x03, 0x19		# lock addl (%ecx), %ebx
	jmp *%edx
	case add_registers
	addl %ebx, %eax
	jmp *%edx
	case inc_eax
	incl %eax
	jmp *%edx
	case sub_small_constant
	subl $2, %ecx
	jmp *%edx
	case sub_large_constant_from_esp
	subl $0x6c, %esp
	jmp *%edx
	case cmp_eax_with_itself
	cmpl %eax, %eax
	jmp *%edx
	case inc_byte_memory
	incb (%ecx)
	jmp *%edx
	case sbb_registers
	sbbl %ebx, %eax
	jmp *%edx
	case neg_memory
	negl (%ecx)
	jmp *%edx
	case not_word
	notw %ax
	jmp *%edx
	case lea_scaled
	leal 8(%ebx,%ecx,4), %eax
	jmp *%edx
	case lock_not_memory
	lock notl (%ecx)
	jmp *%edx
	case lock_neg_memory
	lock negw (%ecx)
	jmp *%edx
	case lock_adc_memory
	lock adcl %ebx, (%ecx)
	jmp *%edx
	case lock_sbb_memory
	lock sbbb %bl, (%ecx)
	jmp *%edx
	case lock_and_memory
	lock andl $0xf0f0, (%ecx)
	jmp *%edx
	case lock_mov
	.byte 0xf0, 0x89, 0x19		# lock movl %ebx, (%ecx)
	jmp *%edx

	case xchg_eax_eax
	.byte 0x87, 0xc0		# xchgl %eax, %eax (not the 0x90 NOP)
	jmp *%edx
	case xchg_registers
	xchgl %ebx, %eax
	jmp *%edx
	case xchg_memory
	xchgl %ebx, (%ecx)
	jmp *%edx
	case lock_xchg_byte_memory
	lock xchgb %bl, (%ecx)
	jmp *%edx
	case xadd_eax_eax
	xaddl %eax, %eax
	jmp *%edx
	case xadd_memory
	xaddl %ebx, (%ecx)
	jmp *%edx
	case lock_xadd_memory
	lock xaddl %ebx, (%ecx)
	jmp *%edx
	case lock_xadd_register
	.byte 0xf0, 0x0f, 0xc1, 0xd8	# lock xaddl %ebx, %eax
	jmp *%edx
	case lock_cmpxchg_byte
	lock cmpxchgb %bl, (%ecx)
	jmp *%edx
	case lock_cmpxchg_word
	lock cmpxchgw %bx, (%ecx)
	jmp *%edx
	case cmpxchg_memory
	cmpxchgl %ebx, (%ecx)
	jmp *%edx
	case cmpxchg_registers
	cmpxchgl %ebx, %esi
	jmp *%edx
	case cmpxchg8b
	cmpxchg8b (%esi)
	jmp *%edx
	case movzx_byte
	movzbl (%ecx), %eax
	jmp *%edx
	case movsx_byte
	movsbl (%ecx), %eax
	jmp *%edx
	case mov_byte_register
	movb %bl, %ah
	jmp *%edx
	case cwde
	cwtl
	jmp *%edx
	case cbw
	cbtw
	jmp *%edx
	case cdq
	cltd
	jmp *%ecx
	case cwd
	cwtd
	jmp *%ecx
	case xlat
	xlat
	jmp *%edx
	case bswap
	bswap %esi
	jmp *%edx
	case lahf
	lahf
	jmp *%edx
	case salc
	.byte 0xd6
	jmp *%edx

	case call_sixteen
	.byte 0x66, 0xe8, 0x00, 0x00	# callw to the next instruction
	jmp *%edx
	case call_indirect
	call *%eax
	case ret_release
	ret $8
	case jump_on
	jmp 1f
	nop
1:	incl %eax
	jmp *%edx
	case jump_register
	jmp *%eax
	case loopne
	loopne 1f
	nop
1:	nop
	case loop
	loop 1f
	nop
1:	nop
	case jecxz
	jecxz 1f
	nop
1:	nop
	case jl_computed
	cmpl %ebx, %eax
	jl 1f
	nop
1:	nop

	case push_esp
	pushl %esp
	jmp *%edx
	case push_eax
	pushl %eax
	jmp *%edx
	case pop_eax
	popl %eax
	jmp *%edx
	case store_then_advance
	movl %eax, (%ecx)
	addl $4, %ecx
	jmp *%edx
	case store_below_then_advance
	movl %eax, -8(%ecx)
	addl $4, %ecx
	jmp *%edx
	case advance_then_store_below
	addl $4, %ecx
	movb %al, -4(%ecx)
	jmp *%edx
	case store_above_then_advance
	movl %eax, 4(%ecx)
	addl $4, %ecx
	jmp *%edx
	case store_then_step_back
	movl %eax, (%ecx)
	subl $4, %ecx
	jmp *%edx
	case store_then_advance_far
	movl %eax, (%ecx)
	addl $0x1000, %ecx
	jmp *%edx
	case store_elsewhere_then_advance
	movl %eax, (%ebx)
	addl $4, %ecx
	jmp *%edx
	case load_then_advance
	addl (%esi), %eax
	incl %esi
	jmp *%edx
	case unused_load_then_advance
	movl (%esi), %eax
	movl $1, %eax
	addl $4, %esi
	jmp *%edx
	case pop_esp
	popl %esp
	jmp *%edx
	case pop_into_stack
	popl 4(%esp)
	jmp *%edx
	case pusha_popa
	pusha
	popa
	jmp *%edx
	case popf_third
	nop
	nop
	popf
	nop
	case popf_first
	popf
	nop
	case pushf_popf
	pushf
	popl %eax
	jmp *%edx
	case enter_16_0
	enter $16, $0
	jmp *%edx
	case enter_8_1
	enter $8, $1
	jmp *%edx
	case enter_8_3
	enter $8, $3
	jmp *%edx
	case enter_8_33
	enter $8, $33
	jmp *%edx
	case leave
	leave
	jmp *%edx

	case int80
	int $0x80
	nop
	case int21
	int $0x21
	nop
	case fld1
	fld1
	jmp *%edx
	case fsin
	fsin
	jmp *%edx
	case fldenv
	fldenv (%eax)
	jmp *%edx
	case cmp_jb
	cmpl %ebx, %eax
	jb 1f
	nop
1:	nop
	case cmp_byte_jl
	cmpb %bl, %al
	jl 1f
	nop
1:	nop
	case adc_word
	adcw %bx, %ax
	jmp *%edx
	case add_long
	addl %ebx, %eax
	jmp *%edx
	case seventeen_records
	.rept 17
	incb %cl
	.endr
	pushf
	jmp *%edx

# Bit tests on memory with a register offset, and their locked forms.
	case bt_memory
	btl %eax, (%ecx)
	setc %bl
	jmp *%edx
	case bts_memory
	btsl %eax, (%ecx)
	setc %bl
	jmp *%edx
	case btr_word_memory
	btrw %ax, (%ecx)
	setc %bl
	jmp *%edx
	case lock_bts_memory
	lock btsl %eax, (%ecx)
	setc %bl
	jmp *%edx
	case lock_btr_memory
	lock btrl %eax, (%ecx)
	setc %bl
	jmp *%edx
	case lock_btc_memory
	lock btcl %eax, (%ecx)
	setc %bl
	jmp *%edx
	case lock_bts_word_memory
	lock btsw %ax, (%ecx)
	setc %bl
	jmp *%edx
	case lock_btc_immediate
	lock btcl $35, (%ecx)
	setc %bl
	jmp *%edx
	case lock_bt_memory
	.byte 0xf0, 0x0f, 0xa3, 0x01	# lock btl %eax, (%ecx)
	jmp *%edx
	case std_then_cld
	std
	cld
	jmp *%edx
	case cld_then_std
	cld
	std
	pushf
	jmp *%edx

# Divides: EDX is an input, so these leave through EBP.
	case div8
	divb %bl
	jmp *%ebp
	case idiv8
	idivb %bl
	jmp *%ebp
	case div16
	divw %bx
	jmp *%ebp
	case idiv16
	idivw %bx
	jmp *%ebp
	case div32
	divl %ebx
	jmp *%ebp
	case idiv32
	idivl %ebx
	jmp *%ebp
	case div32_short
	xorl %edx, %edx
	divl %ebx
	jmp *%ebp
	case idiv32_short
	cdq
	idivl %ebx
	jmp *%ebp
	case idiv32_negative_constant
	movl $0, %edx
	movl $-5, %eax
	idivl %ebx
	jmp *%ebp
	case div32_fourth
	movl %eax, %ecx
	addl $1, %ecx
	movl %ecx, %esi
	divl %ebx
	jmp *%ebp
	case div32_then_add
	divl %ebx
	addl $1, %eax
	jmp *%ebp
	case aam_zero
	aam $0
	jmp *%edx
	case mul_word
	mulw %bx
	jmp *%ebp
	case imul_by_minus_one
	imull $-1, %ecx, %eax
	jmp *%edx
# Shifts and rotates of memory operands.
	case shl_memory_by3
	shll $3, (%ecx)
	jmp *%edx
	case rol_word_memory
	rolw $4, (%ecx)
	jmp *%edx
	case shrd_memory
	shrdl $8, %ebx, (%ecx)
	jmp *%edx
	case rcr_byte_memory
	rcrb (%ecx)
	jmp *%edx
	case shift_group_member_6
	.byte 0xd0, 0xf0		# the /6 member of the shift group
	jmp *%edx
	case lock_shl_memory
	.byte 0xf0, 0xd1, 0x21		# lock shll (%ecx)
	jmp *%edx
	case end
	nop

# String instructions. A block that begins at a string opcode starts at offset 1 (one prefix).
	case rep_movsb
	rep movsb
	jmp *%edx
	case rep_movsl
	rep movsl
	jmp *%edx
	case rep_movsw
	rep movsw
	jmp *%edx
	case rep_stosb
	rep stosb
	jmp *%edx
	case rep_stosl
	rep stosl
	jmp *%edx
	case rep_lodsb
	rep lodsb
	jmp *%edx
	case repne_scasb
	repnz scasb
	jmp *%edx
	case rep_scasb
	.byte 0xf3, 0xae		# rep scasb, that is repe scasb
	jmp *%edx
	case repe_cmpsb
	repz cmpsb
	jmp *%edx
	case repe_cmpsl
	repz cmpsl
	jmp *%edx
	case cmpsb
	cmpsb
	jmp *%edx
	case scasl
	scasl
	jmp *%edx
	case movsw
	movsw
	jmp *%edx
	case stosb
	stosb
	jmp *%edx
	case lodsl
	lodsl
	jmp *%edx
	case fs_rep_movsb
	.byte 0x64, 0xf3, 0xa4		# rep movsb %fs:(%esi), %es:(%edi)
	jmp *%edx
	case fs_repe_cmpsb
	.byte 0x64, 0xf3, 0xa6		# repe cmpsb %es:(%edi), %fs:(%esi)
	jmp *%edx
	case many_prefixes_repe_cmpsw
	.byte 0x66, 0x66, 0x66, 0x66, 0xf3, 0xa7	# repe cmpsw with four operand-size prefixes
	jmp *%edx
	case counted_repne_scasb
	movl $5, %ecx
	repnz scasb
	jmp *%edx

# Faults, traps and system instructions.
	case ud2
	ud2
	jmp *%edx
	case lock_nop
	.byte 0xf0, 0x90
	jmp *%edx
	case add_then_hlt
	addl %ebx, %eax
	hlt
	case cli
	cli
	case int3_after_add
	addl %ebx, %eax
	int3
	jmp *%edx
	case int1
	.byte 0xf1
	jmp *%edx
	case into_after_add
	addl %ebx, %eax
	into
	jmp *%edx
	case overlong
	.byte 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x90
	case two_overrides
	.byte 0x64, 0x65, 0x8b, 0x01	# mov %gs:(%ecx), %eax after an FS override
	jmp *%edx
	case sidt
	sidt (%ecx)
	jmp *%edx
	case sgdt
	sgdt (%ecx)
	jmp *%edx
	case smsw_register
	smsw %eax
	jmp *%edx
	case smsw_memory
	smsw (%ecx)
	jmp *%edx
	case str_register
	str %ax
	jmp *%edx
	case sldt_register
	nop
	sldt %eax
	jmp *%edx
	case cpuid
	cpuid
	jmp *%edx
	case rdtsc
	rdtsc
	jmp *%edx

# Segment registers and far transfers.
	case mov_gs_ax
	movw %ax, %gs
	jmp *%edx
	case mov_fs_ldt
	movl $0x0f, %eax
	movw %ax, %fs
	jmp *%edx
	case mov_ds_flat
	movl $0x2b, %eax
	movw %ax, %ds
	jmp *%edx
	case mov_ds_other
	movl $0x33, %eax
	movw %ax, %ds
	jmp *%edx
	case mov_ds_ax
	movw %ax, %ds
	jmp *%edx
	case mov_ss_flat
	movl $0x2b, %eax
	movw %ax, %ss
	jmp *%edx
	case mov_cs
	.byte 0x8e, 0xc8		# mov %ax, %cs
	jmp *%edx
	case mov_gs_beyond_table
	movl $0x1fb, %eax
	movw %ax, %gs
	jmp *%edx
	case pop_gs
	popw %gs
	jmp *%edx
	case pop_ds
	popl %ds
	jmp *%edx
	case lds
	ldsl (%ecx), %eax
	jmp *%edx
	case ljmp_flat
	ljmp $0x23, $0x08049100
	case ljmp_flat16
	.byte 0xea, 0x00, 0x01, 0x23, 0x00	# ljmp $0x23, $0x100 in 16-bit code
	case ljmp_other
	ljmp $0x33, $0x100
	case ljmp_memory
	ljmp *(%ecx)
	case lcall_null
	lcall $0, $0x1234
	case lcall_flat
	lcall $0x23, $0x08049100
	case lret
	lret
	case iret
	iret
	case add_then_iret
	addl %ebx, %eax
	iret
	case arpl
	arpl %bx, %ax
	jmp *%edx
	case lar
	larl %bx, %eax
	jmp *%edx
	case lsl
	lsll %ebx, %eax
	jmp *%edx
	case verr
	verr %ax
	jmp *%edx
	case verw
	verw %ax
	jmp *%edx

# Every locked read-modify-write at every size, for the table of locked forms.
	case locked_add_b
	lock addb %bl, (%ecx)
	jmp *%edx
	case locked_add_w
	lock addw %bx, (%ecx)
	jmp *%edx
	case locked_add_l
	lock addl %ebx, (%ecx)
	jmp *%edx
	case locked_sub_b
	lock subb %bl, (%ecx)
	jmp *%edx
	case locked_sub_w
	lock subw %bx, (%ecx)
	jmp *%edx
	case locked_sub_l
	lock subl %ebx, (%ecx)
	jmp *%edx
	case locked_and_b
	lock andb %bl, (%ecx)
	jmp *%edx
	case locked_and_w
	lock andw %bx, (%ecx)
	jmp *%edx
	case locked_and_l
	lock andl %ebx, (%ecx)
	jmp *%edx
	case locked_or_b
	lock orb %bl, (%ecx)
	jmp *%edx
	case locked_or_w
	lock orw %bx, (%ecx)
	jmp *%edx
	case locked_or_l
	lock orl %ebx, (%ecx)
	jmp *%edx
	case locked_xor_b
	lock xorb %bl, (%ecx)
	jmp *%edx
	case locked_xor_w
	lock xorw %bx, (%ecx)
	jmp *%edx
	case locked_xor_l
	lock xorl %ebx, (%ecx)
	jmp *%edx
	case locked_adc_b
	lock adcb %bl, (%ecx)
	jmp *%edx
	case locked_adc_w
	lock adcw %bx, (%ecx)
	jmp *%edx
	case locked_adc_l
	lock adcl %ebx, (%ecx)
	jmp *%edx
	case locked_sbb_b
	lock sbbb %bl, (%ecx)
	jmp *%edx
	case locked_sbb_w
	lock sbbw %bx, (%ecx)
	jmp *%edx
	case locked_sbb_l
	lock sbbl %ebx, (%ecx)
	jmp *%edx
	case locked_xchg_b
	lock xchgb %bl, (%ecx)
	jmp *%edx
	case locked_xchg_w
	lock xchgw %bx, (%ecx)
	jmp *%edx
	case locked_xchg_l
	lock xchgl %ebx, (%ecx)
	jmp *%edx
	case locked_xadd_b
	lock xaddb %bl, (%ecx)
	jmp *%edx
	case locked_xadd_w
	lock xaddw %bx, (%ecx)
	jmp *%edx
	case locked_xadd_l
	lock xaddl %ebx, (%ecx)
	jmp *%edx
	case locked_cmpxchg_b
	lock cmpxchgb %bl, (%ecx)
	jmp *%edx
	case locked_cmpxchg_w
	lock cmpxchgw %bx, (%ecx)
	jmp *%edx
	case locked_cmpxchg_l
	lock cmpxchgl %ebx, (%ecx)
	jmp *%edx
	case locked_inc_b
	lock incb (%ecx)
	jmp *%edx
	case locked_inc_w
	lock incw (%ecx)
	jmp *%edx
	case locked_inc_l
	lock incl (%ecx)
	jmp *%edx
	case locked_dec_b
	lock decb (%ecx)
	jmp *%edx
	case locked_dec_w
	lock decw (%ecx)
	jmp *%edx
	case locked_dec_l
	lock decl (%ecx)
	jmp *%edx
	case locked_neg_b
	lock negb (%ecx)
	jmp *%edx
	case locked_neg_w
	lock negw (%ecx)
	jmp *%edx
	case locked_neg_l
	lock negl (%ecx)
	jmp *%edx
	case locked_not_b
	lock notb (%ecx)
	jmp *%edx
	case locked_not_w
	lock notw (%ecx)
	jmp *%edx
	case locked_not_l
	lock notl (%ecx)
	jmp *%edx
	case locked_bts_w
	lock btsw %ax, (%ecx)
	jmp *%edx
	case locked_bts_w_immediate
	lock btsw $5, (%ecx)
	jmp *%edx
	case locked_bts_l
	lock btsl %eax, (%ecx)
	jmp *%edx
	case locked_bts_l_immediate
	lock btsl $5, (%ecx)
	jmp *%edx
	case locked_btr_w
	lock btrw %ax, (%ecx)
	jmp *%edx
	case locked_btr_w_immediate
	lock btrw $5, (%ecx)
	jmp *%edx
	case locked_btr_l
	lock btrl %eax, (%ecx)
	jmp *%edx
	case locked_btr_l_immediate
	lock btrl $5, (%ecx)
	jmp *%edx
	case locked_btc_w
	lock btcw %ax, (%ecx)
	jmp *%edx
	case locked_btc_w_immediate
	lock btcw $5, (%ecx)
	jmp *%edx
	case locked_btc_l
	lock btcl %eax, (%ecx)
	jmp *%edx
	case locked_btc_l_immediate
	lock btcl $5, (%ecx)
	jmp *%edx
	case locked_cmpxchg8b
	lock cmpxchg8b (%esi)
	jmp *%edx
	case compare_byte_memory_zero
	cmpb $0, (%ecx)
	jne .+0x10
	case compare_bytes_registers
	cmpb %bl, %al
	jne .+0x10
	case compare_bytes_registers_below
	cmpb %bl, %al
	jb .+0x10
# Loops of one block: which registers may go round dirty (each case branches back to itself).
	case loop_sum_of_products
	movl (%ecx), %eax
	imull (%esi), %eax
	addl %eax, %ebx
	addl $4, %ecx
	cmpl %ecx, %edi
	jne case_loop_sum_of_products
	case loop_seed_stored
	imull $1103515245, %ebx, %ebx
	addl $12345, %ebx
	movl %ebx, %eax
	shrl $16, %eax
	movb %al, (%ecx)
	incl %ecx
	cmpl %ecx, %edi
	jne case_loop_seed_stored
	case loop_step_below_unsigned
	addl %ecx, %ebx
	movl %ebx, (%esi)
	cmpl %edi, %ebx
	jb case_loop_step_below_unsigned
	case loop_column_walk
	movl (%eax), %edx
	imull (%ecx), %edx
	addl $4, %eax
	addl %esi, %ecx
	addl %edx, %ebx
	cmpl %eax, %edi
	jne case_loop_column_walk
	case loop_column_walk_counted
	movl (%ecx), %edx
	addl %esi, %ecx
	imull (%ebx), %edx
	addl $4, %ebx
	addl %edx, %eax
	decl %edi
	jnz case_loop_column_walk_counted
	case loop_column_walk_displaced
	movl -8(%ecx), %edx
	addl 12(%ecx), %edx
	movl %edx, (%ecx)
	addl %esi, %ecx
	subl $1, %edi
	jnz case_loop_column_walk_displaced
	case loop_column_walk_after_step
	addl %esi, %ecx
	movl (%ecx), %edx
	addl %edx, %ebx
	decl %edi
	jnz case_loop_column_walk_after_step
	case loop_column_walk_indexed
	movl (%ecx,%eax), %edx
	addl %esi, %ecx
	addl %edx, %ebx
	decl %edi
	jnz case_loop_column_walk_indexed
	case loop_column_walk_far
	movl 0x2000(%ecx), %edx
	addl %esi, %ecx
	addl %edx, %ebx
	decl %edi
	jnz case_loop_column_walk_far
	case loop_column_walk_scaled_step
	movl (%ecx), %edx
	leal (%ecx,%esi,2), %ecx
	addl %edx, %ebx
	decl %edi
	jnz case_loop_column_walk_scaled_step
	case loop_column_walk_doubled
	movl (%ecx), %edx
	addl %ecx, %ecx
	addl %edx, %ebx
	decl %edi
	jnz case_loop_column_walk_doubled
	case loop_column_walk_step_back
	movl (%ecx), %edx
	subl $4, %ecx
	addl %edx, %ebx
	decl %edi
	jnz case_loop_column_walk_step_back
	case loop_stride_as_index
	movb $0, (%edx,%eax)
	addl %ecx, %eax
	cmpl %ebx, %eax
	jle case_loop_stride_as_index
	case loop_sum_as_divisor
	addl %ecx, %ebx
	movl %esi, %eax
	xorl %edx, %edx
	divl %ebx
	decl %edi
	jne case_loop_sum_as_divisor
	case loop_sum_as_shift_count
	addl %esi, %ecx
	shll %cl, %eax
	decl %edi
	jne case_loop_sum_as_shift_count
	case loop_sum_carry_used
	addl %ecx, %ebx
	adcl $0, %eax
	decl %edi
	jne case_loop_sum_carry_used
	case loop_sum_copied
	addl %ecx, %ebx
	movl %ebx, %edx
	decl %edi
	jne case_loop_sum_copied
	case loop_sum_byte_stored
	addl %ecx, %ebx
	movb %bl, (%esi)
	decl %edi
	jne case_loop_sum_byte_stored
	case loop_sum_set_below
	addl %ecx, %ebx
	cmpl %esi, %ebx
	setb %al
	decl %edi
	jne case_loop_sum_set_below
	case loop_read_compared_unsigned
	cmpl %esi, %ebx
	setb %al
	addl %ecx, %ebx
	cmpl %edi, %edx
	jne case_loop_read_compared_unsigned
	case loop_sum_carry_kept
	addl %ecx, %ebx
	decl %edi
	jne case_loop_sum_carry_kept
	# The sum through a chain of arithmetic: 40 nodes are followed, 60 are too many.
	case loop_sum_chain_40
	.rept 20
	addl %ecx, %ebx
	xorl %esi, %ebx
	.endr
	decl %edi
	jne case_loop_sum_chain_40
	case loop_sum_chain_60
	.rept 30
	addl %ecx, %ebx
	xorl %esi, %ebx
	.endr
	decl %edi
	jne case_loop_sum_chain_60
	# Loops of several blocks (group members): sum += step in one, the sum read in others.
	case join_sum_step
	addl %edx, %ebx
	cmpl %ecx, %edi
	jb case_join_count
	case join_sum_stored
	movl %ebx, (%esi)
	cmpl %ecx, %edi
	jmp case_join_count
	case join_count
	incl %ecx
	cmpl %ecx, %edi
	jne case_join_sum_step
	case join_sum_counted
	addl %edx, %ebx
	decl %ecx
	testl $63, %ecx
	jnz case_join_count_tested
	case join_sum_divisor
	orl $1, %ebx
	movl $-1, %eax
	xorl %edx, %edx
	divl %ebx
	addl %eax, %esi
	jmp case_join_count_tested
	case join_count_tested
	testl %ecx, %ecx
	jne case_join_sum_counted
	case join_sum_then_index
	addl %edx, %ebx
	decl %ecx
	jne case_join_index
	case join_index
	movzbl (%esi,%ebx), %eax
	jmp case_join_sum_then_index
