# Little-endian part of the null-target-code error entries (assembled little-endian and
# embedded as it is): the stores and the switch back to big-endian mode.
# In: r3 = block, r4 = ThreadContext, r12 = subject register block; the process is little-endian.
        mflr    0
        std     0,16(1)
        stw     24,0(12)
        stw     25,4(12)
        stw     26,8(12)
        stw     27,12(12)
        stw     28,16(12)
        stw     29,20(12)
        stw     30,24(12)
        stw     31,28(12)
        stdu    1,-112(1)
        mr      15,3
        mr      16,4
        mr      17,12
        li      0,171
        li      3,20
        li      4,0
        sc
