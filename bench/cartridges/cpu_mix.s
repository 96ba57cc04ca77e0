; Korvane's CPU benchmark cartridge.
;
; The processor never waits: one endless loop mixes integer arithmetic, shifts and logic,
; word, halfword and byte loads and stores in work RAM, byte loads from a ROM table, a
; multiplication, data-dependent branches, a short counted inner loop and a subroutine
; call. Every value comes from a xorshift generator, so no pass repeats an earlier one and
; nothing can be skipped: every instruction is executed. The video unit stays off (black
; frames) and the sound unit silent, so the program's cost is the processor's.
;
; Registers:
;   r10  xorshift state          r11  running sum
;   r20  0x05000000, work RAM: 256 words of table, then 512 halfwords, then 256 bytes
;   r21  address of rom_table    r3   stack pointer

        .org 0x07000000
start:
        movhi 0x501, r0, r3
        movhi 0x500, r0, r20
        movhi hi(rom_table), r0, r21
        movea lo(rom_table), r21, r21

        ; Instruction cache on, every line cleared.
        ori 0x8003, r0, r6
        ldsr r6, chcw

        ; The word table: i times the golden ratio.
        mov r20, r6
        movea 256, r0, r7
        movhi hi(0x9E3779B9), r0, r8
        movea lo(0x9E3779B9), r8, r8
        mov 0, r9
fill_table:
        add r8, r9
        st.w r9, 0[r6]
        add 4, r6
        add -1, r7
        bnz fill_table

        movhi hi(0x2545F491), r0, r10
        movea lo(0x2545F491), r10, r10
        mov 0, r11

main:
        ; xorshift32
        mov r10, r12
        shl 13, r12
        xor r12, r10
        mov r10, r12
        shr 17, r12
        xor r12, r10
        mov r10, r12
        shl 5, r12
        xor r12, r10

        ; A word of the table, updated in place.
        andi 0x3FC, r10, r13
        add r20, r13
        ld.w 0[r13], r14
        add r10, r14
        st.w r14, 0[r13]

        ; A branch either way on the value.
        andi 1, r14, r15
        bz main_even
        sar 3, r14
        add r14, r11
        br main_joined
main_even:
        sub r14, r11
        not r11, r11
main_joined:

        ; A halfword and a byte, read, changed and written back.
        mov r10, r16
        shr 8, r16
        andi 0x3FE, r16, r16
        add r20, r16
        ld.h 0x400[r16], r17
        add r11, r17
        st.h r17, 0x400[r16]
        in.b 0x800[r16], r18
        xori 0x5A, r18, r18
        st.b r18, 0x800[r16]

        ; A byte of the ROM table.
        mov r14, r18
        shr 5, r18
        andi 0x3F, r18, r18
        add r21, r18
        ld.b 0[r18], r19
        add r19, r11

        jal mix

        ; Four to seven passes of a short loop summing table words.
        andi 3, r10, r22
        add 4, r22
        mov r13, r23
inner:
        ld.w 0[r23], r24
        add r24, r11
        add 4, r23
        andi 0x3FF, r23, r23
        or r20, r23
        add -1, r22
        bnz inner

        ; Compare and set, and a branch on a signed condition.
        cmp r11, r10
        setf 6, r24
        add r24, r11
        blt main_less
        movea 3, r11, r11
main_less:
        br main

; Folds the sum with a multiplication and a rotation made of shifts. Clobbers r6, r7, r30.
mix:
        mov r11, r6
        movea 0x4F1B, r0, r7
        mul r7, r6
        mov r6, r7
        shr 19, r7
        shl 13, r6
        or r7, r6
        xor r6, r11
        jmp [r31]

rom_table:
        .byte 3, 141, 59, 26, 53, 58, 97, 93, 23, 84, 62, 64, 33, 83, 27, 95
        .byte 2, 88, 41, 97, 16, 93, 99, 37, 51, 5, 82, 9, 74, 94, 45, 92
        .byte 30, 78, 16, 40, 62, 86, 20, 89, 98, 62, 80, 34, 82, 53, 42, 11
        .byte 70, 67, 98, 21, 48, 8, 65, 13, 28, 23, 6, 64, 70, 93, 84, 46

        .vector 0xFFFFFFF0, start
