# x86 cases of the exchange, bit-test, shift and string tests: each runs from its label to the
# next one. Memory operands are at EBX (or ESI, EDI for the string and 8-byte forms).
        .text
        .globl case_xchg_regs
case_xchg_regs:
        xchgl %ebx, %eax
        .globl case_xchg_same
case_xchg_same:
        .byte 0x87, 0xc0                # xchg %eax,%eax in its ModRM form
        .globl case_xchg_mem32
case_xchg_mem32:
        xchgl %eax, (%ebx)
        .globl case_xchg_mem16
case_xchg_mem16:
        xchgw %ax, (%ebx)
        .globl case_xchg_mem8
case_xchg_mem8:
        xchgb %al, (%ebx)
        .globl case_xadd_mem
case_xadd_mem:
        xaddl %ecx, (%ebx)
        .globl case_lock_xadd
case_lock_xadd:
        lock xaddl %ecx, (%ebx)
        .globl case_cmpxchg_mem
case_cmpxchg_mem:
        cmpxchgl %ecx, (%ebx)
        .globl case_lock_cmpxchg
case_lock_cmpxchg:
        lock cmpxchgl %ecx, (%ebx)
        .globl case_lock_cmpxchg16
case_lock_cmpxchg16:
        lock cmpxchgw %cx, (%ebx)
        .globl case_lock_cmpxchg8
case_lock_cmpxchg8:
        lock cmpxchgb %cl, (%ebx)
        .globl case_cmpxchg8b
case_cmpxchg8b:
        cmpxchg8b (%esi)
        .globl case_cmovne_ebp_esp
case_cmovne_ebp_esp:
        cmovnel %esp, %ebp
        .globl case_cmove_mem
case_cmove_mem:
        cmovel (%ebx), %eax
        .globl case_bt_mem
case_bt_mem:
        btl %ecx, (%ebx)
        .globl case_btr_mem
case_btr_mem:
        btrl %ecx, (%ebx)
        .globl case_btc_mem
case_btc_mem:
        btcl %ecx, (%ebx)
        .globl case_bts_mem16
case_bts_mem16:
        btsw %cx, (%ebx)
        .globl case_bt_mem_imm
case_bt_mem_imm:
        btl $33, (%ebx)
        .globl case_lock_bts
case_lock_bts:
        lock btsl %ecx, (%ebx)
        .globl case_lock_btr
case_lock_btr:
        lock btrl %ecx, (%ebx)
        .globl case_lock_bts16
case_lock_bts16:
        lock btsw %cx, (%ebx)
        .globl case_shl_mem
case_shl_mem:
        shll $4, (%ebx)
        .globl case_rep_movsb
case_rep_movsb:
        rep movsb
        .globl case_movsb
case_movsb:
        movsb
        .globl case_f2_movsb
case_f2_movsb:
        .byte 0xf2, 0xa4                # REPNE MOVSB repeats as REP does
        .globl case_rep_stosl
case_rep_stosl:
        rep stosl
        .globl case_repe_cmpsb
case_repe_cmpsb:
        repe cmpsb
        .globl case_repne_scasb
case_repne_scasb:
        repne scasb
        .globl case_rep_lodsb
case_rep_lodsb:
        rep lodsb
        .globl case_cmpsb
case_cmpsb:
        cmpsb
        # The loops of the atomicity test, one pass each; the test repeats them.
        .globl case_spin_exchange
case_spin_exchange:
        xchgl %eax, (%esi)
        .globl case_critical_increment
case_critical_increment:
        movl (%edi), %edx
        leal 1(%edx), %edx
        movl %edx, (%edi)
        .globl case_cas_increment
case_cas_increment:
        movl (%ebx), %eax
        leal 1(%eax), %ecx
        lock cmpxchgl %ecx, (%ebx)
        .globl case_cas8b_increment
case_cas8b_increment:
        movl (%esi), %eax
        movl 4(%esi), %edx
        leal 1(%eax), %ebx
        movl %edx, %ecx
        lock cmpxchg8b (%esi)
        .globl case_bit_set_clear
case_bit_set_clear:
        lock btsl %ecx, (%edi)
        setc %al
        lock btrl %ecx, (%edi)
        setc %ah
        .globl case_lock_add
case_lock_add:
        lock addl $3, (%ebx)
        .globl case_lock_inc_lanes
case_lock_inc_lanes:
        lock incb (%ebx)
        lock incb 1(%ebx)
        lock incb 2(%ebx)
        lock incb 3(%ebx)
        .globl case_end
case_end:
        hlt
