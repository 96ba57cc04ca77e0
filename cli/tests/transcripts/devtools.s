; The cartridge of the developer-tool transcripts: a main loop that calls a function, which
; counts its calls in work RAM and reads a table.
.org 0x07000000
start:
        movhi 0x500, r0, r28
        mov 0, r2
        st.w r0, 0[r28]
main_loop:
        jal count_up
        add 1, r2
        br main_loop
count_up:
        ld.w 0[r28], r10
        add 1, r10
        st.w r10, 0[r28]
        movhi hi(table), r0, r11
        movea lo(table), r11, r11
        ld.h 2[r11], r12
        jmp [r31]
table:
        .halfword 0x1111, 0x2222
.org 0x05000000
counter:
