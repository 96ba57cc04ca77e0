; The libretro tests' cartridge. At start it counts its starts in SRAM byte 8 (0xFF, a fresh
; SRAM, counts as 0) and writes "KORVANE!" at SRAM offsets 0-7; it draws full intensity into
; the left eye's left half and the right eye's right half, plays a square wave on channel 1,
; and then copies the game pad registers SDLR and SDHR into work RAM bytes 0 and 1, and SRAM
; byte 8 into work RAM byte 2, for ever.
.org 0x07000000
start:
        movhi 0x600, r0, r1               ; SRAM
        ld.b 8[r1], r2
        andi 0xff, r2, r2
        movea 0xff, r0, r3
        cmp r3, r2
        bnz counted
        mov 0, r2
counted:
        add 1, r2
        st.b r2, 8[r1]
        movhi hi(signature), r0, r4
        movea lo(signature), r4, r4
        mov 8, r5
copy_signature:
        ld.b 0[r4], r6
        st.b r6, 0[r1]
        add 1, r4
        add 1, r1
        add -1, r5
        bnz copy_signature

        mov -1, r3
        movhi hi(0x00008000), r0, r1      ; left buffer of pair 1, columns 0-191
        movea lo(0x00008000), r1, r1
        movea 3072, r0, r2
fill_left:
        st.w r3, 0[r1]
        add 4, r1
        add -1, r2
        bnz fill_left
        movhi hi(0x0001b000), r0, r1      ; right buffer of pair 1, columns 192-383
        movea lo(0x0001b000), r1, r1
        movea 3072, r0, r2
fill_right:
        st.w r3, 0[r1]
        add 4, r1
        add -1, r2
        bnz fill_right

        movhi hi(0x0005f800), r0, r1      ; brightness, then display and sync on
        movea lo(0x0005f800), r1, r1
        movea 0x40, r0, r2
        st.h r2, 36[r1]
        st.h r2, 38[r1]
        st.h r2, 40[r1]
        movea 0x202, r0, r2
        st.h r2, 34[r1]

        movhi 0x100, r0, r1               ; waveform table 0: half high, half low
        movea 63, r0, r2
        movea 16, r0, r4
wave_high:
        st.b r2, 0[r1]
        add 4, r1
        add -1, r4
        bnz wave_high
        movea 16, r0, r4
wave_low:
        st.b r0, 0[r1]
        add 4, r1
        add -1, r4
        bnz wave_low

        movhi 0x100, r0, r1               ; channel 1: full volume, about 610 Hz
        movea 0xff, r0, r2
        st.b r2, 1028[r1]
        st.b r0, 1032[r1]
        mov 7, r2
        st.b r2, 1036[r1]
        movea 0xf0, r0, r2
        st.b r2, 1040[r1]
        st.b r0, 1044[r1]
        st.b r0, 1048[r1]
        movea 0x80, r0, r2
        st.b r2, 1024[r1]

        movhi 0x200, r0, r1               ; hardware control registers
        movhi 0x500, r0, r7               ; work RAM
        movhi 0x600, r0, r8               ; SRAM
pad_loop:
        ld.b 16[r1], r2                   ; SDLR
        st.b r2, 0[r7]
        ld.b 20[r1], r2                   ; SDHR
        st.b r2, 1[r7]
        ld.b 8[r8], r2
        st.b r2, 2[r7]
        br pad_loop

signature:
        .ascii "KORVANE!"
