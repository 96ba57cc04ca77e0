; The cartridge the debugger transcripts run: a short loop that stores into work RAM, a
; watched store, and the instruction cache switched on.
.org 0x07000000
start:
        movhi 0x500, r0, r1
        mov 3, r2
loop:
        st.w r2, 0[r1]
        add -1, r2
        bnz loop
        movea 2, r0, r5
        ldsr r5, chcw
        movea 0x1234, r0, r3
        st.h r3, 16[r1]
done:
        br done
