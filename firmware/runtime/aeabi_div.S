/* 32-bit integer division for a core without a divide instruction: the run-time helpers the
   compiler calls for every / and %, in place of libgcc's larger, unrolled ones.

   One restoring shift-and-subtract loop serves all of them: 32 steps of about 9 cycles, so a
   division costs some 300 cycles whatever the operands. Each helper has its own section, so an
   image that never divides signed carries only the unsigned one.

   Division by zero follows the ARM run-time ABI: the helper calls __aeabi_idiv0 with the value
   the quotient saturates to (unsigned: 0xFFFFFFFF, or 0 for 0/0; signed: INT_MAX, INT_MIN, or 0
   for 0/0) and returns what it returns as quotient; the remainder is the numerator. The
   default __aeabi_idiv0 returns its argument. */

    .syntax unified
    .cpu cortex-m0plus
    .thumb
/* Call frame information, so that a debugger finds the caller from inside a helper (and gdb's
   `step` and `finish` step over it): in .debug_frame, which is never loaded into flash. */
    .cfi_sections .debug_frame

/* unsigned __aeabi_uidiv(unsigned n, unsigned d): quotient in r0.
   {unsigned q, unsigned r} __aeabi_uidivmod(unsigned n, unsigned d): quotient r0, remainder r1. */
    .section .text.__aeabi_uidiv, "ax", %progbits
    .balign 2
    .global __aeabi_uidiv
    .global __aeabi_uidivmod
    .global __lpc_udivmod
    .hidden __lpc_udivmod
    .type __aeabi_uidiv, %function
    .type __aeabi_uidivmod, %function
    .type __lpc_udivmod, %function
    .thumb_func
__aeabi_uidiv:
    .thumb_func
__aeabi_uidivmod:
    .cfi_startproc
    cmp     r1, #0
    beq     .Luidiv0
    /* falls through */

/* The loop, for d != 0: r0 = n / d, r1 = n % d; clobbers r2, r3. r0 shifts the numerator out
   at the top while the quotient bits come in at the bottom. */
    .thumb_func
__lpc_udivmod:
    movs    r2, #0              @ partial remainder
    movs    r3, #32
1:  lsls    r0, r0, #1          @ next numerator bit into C; quotient bit 0 is 0
    adcs    r2, r2, r2          @ remainder = 2 * remainder + bit; C = the bit it loses
    bcs     2f                  @ remainder went past 2^32 - 1, so it exceeds d: subtract
    cmp     r2, r1
    blo     3f
2:  subs    r2, r2, r1          @ (modulo 2^32, also right for the case above)
    adds    r0, r0, #1          @ quotient bit 1
3:  subs    r3, r3, #1
    bne     1b
    movs    r1, r2
    bx      lr

.Luidiv0:
    push    {r0, lr}
    .cfi_adjust_cfa_offset 8
    .cfi_rel_offset lr, 4
    cmp     r0, #0
    beq     1f
    movs    r0, #0
    mvns    r0, r0              @ 0xFFFFFFFF
1:  bl      __aeabi_idiv0
    pop     {r1, pc}            @ remainder = numerator
    .cfi_endproc
    .size __aeabi_uidiv, . - __aeabi_uidiv
    .size __aeabi_uidivmod, . - __aeabi_uidivmod
    .size __lpc_udivmod, . - __lpc_udivmod

/* int __aeabi_idiv(int n, int d): quotient in r0.
   {int q, int r} __aeabi_idivmod(int n, int d): quotient r0, remainder r1. The quotient is
   truncated toward zero; the remainder has the sign of the numerator. */
    .section .text.__aeabi_idiv, "ax", %progbits
    .balign 2
    .global __aeabi_idiv
    .global __aeabi_idivmod
    .type __aeabi_idiv, %function
    .type __aeabi_idivmod, %function
    .thumb_func
__aeabi_idiv:
    .thumb_func
__aeabi_idivmod:
    .cfi_startproc
    cmp     r1, #0
    beq     .Lidiv0
    push    {r4, r5, lr}
    .cfi_remember_state
    .cfi_adjust_cfa_offset 12
    .cfi_rel_offset r4, 0
    .cfi_rel_offset r5, 4
    .cfi_rel_offset lr, 8
    movs    r4, r0              @ the remainder takes the numerator's sign
    movs    r5, r1
    eors    r5, r0              @ bit 31: the quotient's sign
    asrs    r2, r0, #31
    eors    r0, r2
    subs    r0, r0, r2          @ |n|
    asrs    r2, r1, #31
    eors    r1, r2
    subs    r1, r1, r2          @ |d|
    bl      __lpc_udivmod
    cmp     r5, #0
    bge     1f
    rsbs    r0, r0, #0
1:  cmp     r4, #0
    bge     2f
    rsbs    r1, r1, #0
2:  pop     {r4, r5, pc}
    .cfi_restore_state

.Lidiv0:
    push    {r0, lr}
    .cfi_adjust_cfa_offset 8
    .cfi_rel_offset lr, 4
    cmp     r0, #0
    beq     1f
    lsrs    r2, r0, #31         @ 1 for a negative numerator
    movs    r0, #1
    lsls    r0, r0, #31
    subs    r0, r0, #1          @ INT_MAX
    adds    r0, r0, r2          @ INT_MIN for a negative numerator
1:  bl      __aeabi_idiv0
    pop     {r1, pc}
    .cfi_endproc
    .size __aeabi_idiv, . - __aeabi_idiv
    .size __aeabi_idivmod, . - __aeabi_idivmod

/* int __aeabi_idiv0(int value): what a division by zero returns as quotient. Replace it (a
   strong definition) to trap instead. */
    .section .text.__aeabi_idiv0, "ax", %progbits
    .balign 2
    .weak __aeabi_idiv0
    .type __aeabi_idiv0, %function
    .thumb_func
__aeabi_idiv0:
    .cfi_startproc
    bx      lr
    .cfi_endproc
    .size __aeabi_idiv0, . - __aeabi_idiv0
