; Korvane's affine drawing benchmark cartridge.
;
; Six affine worlds cover the whole screen for both eyes, one over the other: 6 x 2 x 384 x
; 224 = 1,032,192 affine pixels in every frame. Each world turns and zooms at a speed of its
; own and scrolls; every other world has a parallax that changes down the screen; one shows
; an overplane cell outside its background, and the worlds use backgrounds of one and two
; maps across and down. The six maps hold random cells of fifteen characters with random
; flips and palettes; about a quarter of the character rows are transparent, and the nearer
; a world, the more of its cells are blank (none in map 0, five in eight in map 5), so the
; worlds behind show through as they would in a game.
;
; After drawing has finished (XPEND) the program computes the next frame's parameter tables
; and waits for the next one.
;
; Registers:
;   r20  frame counter     r25  0x05000000, a sine table (256 entries, 9 fraction bits)
;   r28  0x05000000        r29  0x0005F800, the video unit's registers

        .org 0x07000000
start:
        movhi 0x501, r0, r3
        movhi 0x500, r0, r28
        movhi hi(0x5F800), r0, r29
        movea lo(0x5F800), r29, r29
        mov r28, r25

        ori 0x8003, r0, r6
        ldsr r6, chcw

        ; Display and drawing reset, no interrupts, palettes and brightness; every frame is
        ; drawn (FRMCYC 0 from reset).
        mov 1, r6
        st.h r6, 0x22[r29]              ; DPCTRL: display reset
        st.h r6, 0x42[r29]              ; XPCTRL: drawing reset
        st.h r0, 0x02[r29]              ; INTENB
        movea 0xE01E, r0, r6
        st.h r6, 0x04[r29]              ; INTCLR: all six
        movea 24, r0, r6
        st.h r6, 0x24[r29]              ; BRTA
        st.h r6, 0x28[r29]              ; BRTC
        movea 48, r0, r6
        st.h r6, 0x26[r29]              ; BRTB
        movea 0xE4, r0, r6
        st.h r6, 0x60[r29]              ; GPLT0
        movea 0x6C, r0, r6
        st.h r6, 0x62[r29]              ; GPLT1
        movea 0x9C, r0, r6
        st.h r6, 0x64[r29]              ; GPLT2
        movea 0x1C, r0, r6
        st.h r6, 0x66[r29]              ; GPLT3
        mov 1, r6
        st.h r6, 0x70[r29]              ; BKCOL

        ; The sine table, 512 sin(2 pi i / 256) near enough, drawn by Minsky's circle
        ; algorithm: x and y with 12 fraction bits, turned by 101 / 4096 of a radian a step.
        movhi 0x20, r0, r6              ; x = 512
        mov 0, r7                       ; y
        mov r25, r11
        movea 256, r0, r8
        movea 101, r0, r9
sine:
        mov r7, r10
        sar 12, r10
        st.h r10, 0[r11]
        add 2, r11
        mov r7, r10
        mul r9, r10
        sar 12, r10
        sub r10, r6
        mov r6, r10
        mul r9, r10
        sar 12, r10
        add r10, r7
        add -1, r8
        bnz sine

        ; Characters 1-15: random rows, a quarter of them cleared.
        movhi hi(0x2545F491), r0, r10
        movea lo(0x2545F491), r10, r10
        movea 0x6010, r0, r6
        movea 120, r0, r7
character_row:
        jal xorshift
        mov r10, r8
        shr 16, r8
        andi 3, r8, r8
        mov 0, r9
        bz character_put
        mov r10, r9
character_put:
        st.h r9, 0[r6]
        add 2, r6
        add -1, r7
        bnz character_row

        ; Maps 0-5: random cells, characters 1-15 with flips and palettes; in map m a cell
        ; is blank (character 0) when three random bits are below m.
        movhi 2, r0, r6
        mov 0, r12                      ; m
map:
        movea 4096, r0, r7
map_cell:
        jal xorshift
        andi 0xF00F, r10, r8
        andi 0xF, r8, r9
        bnz map_character
        ori 1, r8, r8                   ; character 0 only where chosen below
map_character:
        mov r10, r9
        shr 24, r9
        andi 7, r9, r9
        cmp r12, r9
        bge map_put
        andi 0xF000, r8, r8
map_put:
        st.h r8, 0[r6]
        add 2, r6
        add -1, r7
        bnz map_cell
        add 1, r12
        cmp 6, r12
        blt map

        ; The overplane cell of world 30.
        movhi hi(0x31400), r0, r6
        movea lo(0x31400), r6, r6
        movea 0x6005, r0, r7
        st.h r7, 0[r6]

        ; World attributes of worlds 31 down to 26 from their (header, PARAM_BASE,
        ; OVERPLANE_CHAR): every world covers the screen (W 383, H 223), its other fields
        ; stay 0. World 25 ends the list.
        movhi hi(worlds), r0, r6
        movea lo(worlds), r6, r6
        movhi hi(0x3DBE0), r0, r11
        movea lo(0x3DBE0), r11, r11
        movea 383, r0, r13
        movea 223, r0, r14
        mov 6, r12
world:
        ld.h 0[r6], r9
        st.h r9, 0x00[r11]
        st.h r13, 0x0E[r11]
        st.h r14, 0x10[r11]
        ld.h 2[r6], r9
        st.h r9, 0x12[r11]
        ld.h 4[r6], r9
        st.h r9, 0x14[r11]
        add 6, r6
        movea -32, r11, r11
        add -1, r12
        bnz world
        movea 0x0040, r0, r9
        st.h r9, 0x00[r11]              ; END

        mov 0, r20
        jal parameters

        movea 0x0202, r0, r6
        st.h r6, 0x22[r29]              ; DPCTRL: display on, synchronised
        mov 2, r6
        st.h r6, 0x42[r29]              ; XPCTRL: drawing on

frame:
        ld.h 0[r29], r10                ; INTPND
        andi 0x4000, r10, r10
        bz frame
        movea 0x4000, r0, r10
        st.h r10, 4[r29]                ; INTCLR: XPEND
        add 1, r20
        jal parameters
        br frame

; The parameter tables of the six worlds for frame r20. World k (0-5) turns by angle
; (r20 * (k + 1) + 40k) mod 256, zooms by 256 + 96k (in 1/512) and scrolls by 8 (k + 1)
; pixels a frame; odd worlds have the parallax (row / 32) - 3. Its table is at
; 0x2C000 + 0xE00 k. Clobbers r6-r19.
parameters:
        movhi 3, r0, r6
        movea -0x4000, r6, r6           ; table of world 0
        mov 0, r7                       ; k
parameters_world:
        mov r7, r8
        add 1, r8
        mov r20, r9
        mul r8, r9                      ; r20 * (k + 1)
        mov r7, r10
        shl 3, r10
        mov r10, r11
        shl 2, r11
        add r11, r10                    ; 40 k
        add r10, r9
        andi 0xFF, r9, r9               ; angle
        shl 1, r9
        add r25, r9
        ld.h 0[r9], r12                 ; sine
        mov r9, r13
        sub r25, r13
        movea 128, r13, r13             ; cosine: a quarter turn further
        andi 0x1FE, r13, r13
        add r25, r13
        ld.h 0[r13], r13
        mov r7, r14
        movea 96, r0, r15
        mul r15, r14
        movea 256, r14, r14             ; zoom
        mul r14, r12
        sar 9, r12                      ; DY = sine * zoom
        mul r14, r13
        sar 9, r13                      ; DX = cosine * zoom
        mov r20, r14
        mul r8, r14
        shl 3, r14
        shl 9, r14                      ; scroll, 9 fraction bits
        mov r14, r15                    ; u of the row (9 fraction bits)
        mov r14, r16                    ; v of the row
        mov 0, r17                      ; row
parameters_row:
        mov r15, r18
        sar 6, r18
        st.h r18, 0[r6]                 ; MX
        mov 0, r18
        andi 1, r7, r19
        bz parameters_flat
        mov r17, r18
        shr 5, r18
        add -3, r18
parameters_flat:
        st.h r18, 2[r6]                 ; MP
        mov r16, r18
        sar 6, r18
        st.h r18, 4[r6]                 ; MY
        st.h r13, 6[r6]                 ; DX
        st.h r12, 8[r6]                 ; DY
        sub r12, r15                    ; one row down: (-DY, DX)
        add r13, r16
        movea 16, r6, r6
        add 1, r17
        movea 224, r0, r18
        cmp r18, r17
        blt parameters_row
        add 1, r7
        cmp 6, r7
        blt parameters_world
        jmp [r31]

; r10 := the next xorshift32 value. Clobbers r11.
xorshift:
        mov r10, r11
        shl 13, r11
        xor r11, r10
        mov r10, r11
        shr 17, r11
        xor r11, r10
        mov r10, r11
        shl 5, r11
        xor r11, r10
        jmp [r31]

; Worlds 31 down to 26: header, PARAM_BASE, OVERPLANE_CHAR.
worlds:
        .halfword 0xE000, 0x6000, 0     ; map 0
        .halfword 0xE081, 0x6700, 0x8A00 ; map 1, overplane
        .halfword 0xE402, 0x6E00, 0     ; maps 2-3 across
        .halfword 0xE003, 0x7500, 0     ; map 3
        .halfword 0xE104, 0x7C00, 0     ; maps 4-5 down
        .halfword 0xE005, 0x8300, 0     ; map 5

        .vector 0xFFFFFFF0, start
