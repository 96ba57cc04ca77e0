; Korvane's demo cartridge.
;
; One stereoscopic scene that uses every device of the console:
;   world 31  star field, pushed behind the screen by its parallax, scrolling
;   world 30  affine plane: a checkerboard that rotates and zooms; its per-row
;             parameters are computed every frame (float for the zoom, then fixed point)
;   world 29  H-bias band: bars and the word KORVANE, every row shifted along a sine wave
;   world 28  objects: a carousel of six balls whose parallax follows their place on
;             the circle, and the player's gem
;   world 27  the title KORVANE in a double-size font made at start-up from the 8x8 font
;   world 26  "RUN" and the start counter kept in the save RAM
;   world 25  a black panel behind world 24, and
;   world 24  "PAUSE", both shown while Start has paused the demo
;   world 23  end of the world list
; The brightness fades in over the first 32 frames.
;
; Game pad: the left direction pad moves the gem, A brings it nearer (and fires the
; channel-5 sweep), B pushes it further away, Start pauses and resumes.
;
; Sound: the timer interrupt (every 125 ms) steps a 32-step tune: melody on channel 1,
; bass on channel 2 (both wave channels with decaying envelopes), noise drums on
; channel 6. The VIP's drawing-finished interrupt (XPEND) wakes the main loop, which
; sleeps in HALT between frames.
;
; Save RAM: a signature word and a start counter at 0x06000000; every start adds one.
;
; Register conventions, kept through the whole program:
;   r3   stack pointer (work RAM, growing down from 0x05010000)
;   r25  address of sine_table
;   r26  0x02000000, the hardware control registers (game pad, timer)
;   r27  0x01000000, the sound unit
;   r28  0x05000000, work RAM: the variables below are addressed as lo(name)[r28]
;   r29  0x0005F800, the video unit's registers
; r30 is overwritten by mul and divu, r31 by jal; r6-r24 are scratch in every routine.
; The interrupt handlers save every register they touch.

; ---------------------------------------------------------------------------------------
; Variables in work RAM, one word each. Work RAM starts filled with 0xFF, so start-up
; clears them.

        .org 0x05000000
v_frame:        .org v_frame + 4        ; frames animated so far (frozen while paused)
v_pad:          .org v_pad + 4          ; buttons held: SDHR << 8 | SDLR
v_pad_new:      .org v_pad_new + 4      ; buttons pressed since the previous frame
v_paused:       .org v_paused + 4       ; 1 while paused
v_fade:         .org v_fade + 4         ; brightness step of the fade-in, 0-32
v_player_x:     .org v_player_x + 4
v_player_y:     .org v_player_y + 4
v_player_depth: .org v_player_depth + 4 ; the gem's parallax, -10 (near) to 10 (far)
v_step:         .org v_step + 4         ; next step of the tune, 0-31
v_starts:       .org v_starts + 4       ; the start counter read from the save RAM
v_end:

; ---------------------------------------------------------------------------------------

        .org 0x07000000
start:
        movhi 0x501, r0, r3
        movhi hi(sine_table), r0, r25
        movea lo(sine_table), r25, r25
        movhi 0x200, r0, r26
        movhi 0x100, r0, r27
        movhi 0x500, r0, r28
        movhi hi(0x5F800), r0, r29
        movea lo(0x5F800), r29, r29

        ; Instruction cache on, every line cleared.
        ori 0x8003, r0, r6
        ldsr r6, chcw

        ; Clear the variables.
        mov r28, r6
        movhi hi(v_end), r0, r7
        movea lo(v_end), r7, r7
clear_vars:
        st.w r0, 0[r6]
        add 4, r6
        cmp r7, r6
        bc clear_vars

        ; Video unit: display and drawing reset, palettes, dark brightness.
        movhi hi(vip_setup), r0, r6
        movea lo(vip_setup), r6, r6
        mov r29, r7
        jal write_registers

        ; Sound unit: stop every channel so that the waveform RAM accepts writes, load
        ; the three waveforms, then the channels' fixed settings.
        mov 1, r6
        st.b r6, 0x580[r27]
        movhi hi(waveforms), r0, r6
        movea lo(waveforms), r6, r6
        mov r27, r7
        movea 96, r0, r8
load_waves:
        ld.b 0[r6], r9
        st.b r9, 0[r7]
        add 1, r6
        add 4, r7                       ; one waveform entry every four bytes
        add -1, r8
        bnz load_waves
        movhi hi(vsu_setup), r0, r6
        movea lo(vsu_setup), r6, r6
        mov r27, r7
        jal write_registers

        jal count_start

        ; Characters 1-20: the 8x8 font, set pixels in colour 3.
        movhi hi(font), r0, r6
        movea lo(font), r6, r6
        movea 0x6010, r0, r7
        movea 160, r0, r8               ; 20 glyphs of 8 rows
small_font_row:
        ld.b 0[r6], r10                 ; one glyph row, bit 7 leftmost
        mov 0, r11
        mov 3, r12                      ; colour 3 at the current pixel
        movea 0x80, r0, r13             ; the glyph bit of the current pixel
small_font_pixel:
        mov r10, r14
        and r13, r14
        bz small_font_blank
        or r12, r11
small_font_blank:
        shl 2, r12
        shr 1, r13
        bnz small_font_pixel
        st.h r11, 0[r7]
        add 1, r6
        add 2, r7
        add -1, r8
        bnz small_font_row

        ; Characters 64-143: the same glyphs at double size, four characters each (top
        ; left, top right, bottom left, bottom right). Each glyph row becomes two rows, the
        ; upper in colour 3 and the lower in colour 2, which gives the letters scan lines.
        movhi hi(font), r0, r6
        movea lo(font), r6, r6
        movea 0x6400, r0, r7            ; character 64
        movea 20, r0, r8
big_font_glyph:
        mov 0, r9
big_font_row:
        ld.b 0[r6], r10
        mov r9, r15
        andi 3, r15, r15
        shl 2, r15                      ; two character rows of two bytes per glyph row
        add r7, r15
        cmp 4, r9
        blt big_font_top
        movea 32, r15, r15              ; rows 4-7 go to the bottom characters
big_font_top:
        mov r10, r16
        shr 4, r16
        jal expand_nibble
        st.h r11, 0[r15]
        st.h r17, 2[r15]
        andi 15, r10, r16
        jal expand_nibble
        st.h r11, 16[r15]
        st.h r17, 18[r15]
        add 1, r6
        add 1, r9
        cmp 8, r9
        blt big_font_row
        movea 64, r7, r7
        add -1, r8
        bnz big_font_glyph

        ; Characters 160-167: stars, checker tiles, bars, ball, gem and a solid block.
        movhi hi(tiles), r0, r6
        movea lo(tiles), r6, r6
        movea 0x6A00, r0, r7
        movea 64, r0, r8
        jal copy_halfwords

        ; Map 0: stars scattered by a xorshift generator.
        movhi 2, r0, r6
        movea 4096, r0, r7
        movhi hi(0x2545F491), r0, r8
        movea lo(0x2545F491), r8, r8
star_cell:
        mov r8, r9
        shl 13, r9
        xor r9, r8
        mov r8, r9
        shr 17, r9
        xor r9, r8
        mov r8, r9
        shl 5, r9
        xor r9, r8
        mov r8, r9
        shr 24, r9
        mov 0, r10
        movea 12, r0, r11
        cmp r11, r9
        bnc star_bright
        movea 0x40A0, r0, r10           ; dim dot (palette 1)
        br star_put
star_bright:
        movea 20, r0, r11
        cmp r11, r9
        bnc star_cross
        movea 0xA0, r0, r10             ; bright dot
        br star_put
star_cross:
        movea 24, r0, r11
        cmp r11, r9
        bnc star_put
        movea 0xA1, r0, r10             ; cross-shaped star
star_put:
        st.h r10, 0[r6]
        add 2, r6
        add -1, r7
        bnz star_cell

        ; Map 1: checkerboard of 16-pixel squares for the affine plane.
        movhi 2, r0, r6
        movea 0x2000, r6, r6
        movea 64, r0, r7
checker_row:
        movea 64, r0, r8
checker_cell:
        mov r7, r9
        xor r8, r9
        andi 2, r9, r9
        movea 163, r0, r10
        bz checker_put
        movea 162, r0, r10
checker_put:
        st.h r10, 0[r6]
        add 2, r6
        add -1, r8
        bnz checker_cell
        add -1, r7
        bnz checker_row

        ; Map 2: bars, with the big word KORVANE four times across cell rows 1 and 2.
        movhi 2, r0, r6
        movea 0x4000, r6, r6
        movea 4096, r0, r7
        movea 164, r0, r8
        jal fill_halfwords
        movhi 2, r0, r11
        movea 0x4080, r11, r11
        mov 4, r12
wave_words:
        movhi hi(text_wave), r0, r6
        movea lo(text_wave), r6, r6
        mov r11, r7
        jal draw_big
        movea 32, r11, r11
        add -1, r12
        bnz wave_words

        ; Map 3: title (cell row 0), start counter (row 4), pause sign (row 6) and its
        ; black panel (rows 8-10, twelve cells wide, palette 2).
        movhi hi(text_title), r0, r6
        movea lo(text_title), r6, r6
        movhi 2, r0, r7
        movea 0x6000, r7, r7
        jal draw_big
        movhi hi(text_run), r0, r6
        movea lo(text_run), r6, r6
        movhi 2, r0, r7
        movea 0x6200, r7, r7
        jal draw_small
        jal draw_starts
        movhi hi(text_pause), r0, r6
        movea lo(text_pause), r6, r6
        movhi 2, r0, r7
        movea 0x6300, r7, r7
        jal draw_big
        movhi 2, r0, r11
        movea 0x6400, r11, r11
        mov 3, r12
pause_panel_row:
        mov r11, r6
        movea 12, r0, r7
        movea 0x80A7, r0, r8
        jal fill_halfwords
        movea 128, r11, r11
        add -1, r12
        bnz pause_panel_row

        ; World attributes of worlds 31 down to 23.
        movhi hi(world_table), r0, r6
        movea lo(world_table), r6, r6
        movhi hi(0x3DBE0), r0, r11
        movea lo(0x3DBE0), r11, r11
        mov 9, r12
world_copy:
        mov r11, r7
        movea 11, r0, r8
        jal copy_halfwords
        movea -32, r11, r11
        add -1, r12
        bnz world_copy

        ; Object characters: 0 is the gem (palette 1), 1-6 the balls.
        movhi hi(0x3E006), r0, r6
        movea lo(0x3E006), r6, r6
        movea 0x40A6, r0, r7
        st.h r7, 0[r6]
        movea 0xA5, r0, r7
        mov 6, r8
ball_chars:
        add 8, r6
        st.h r7, 0[r6]
        add -1, r8
        bnz ball_chars

        movea 40, r0, r6
        st.w r6, lo(v_player_x)[r28]
        movea 120, r0, r6
        st.w r6, lo(v_player_y)[r28]

        ; The first frame's objects and parameter tables, before drawing starts.
        jal update_player
        jal animate

        ; Timer: reload 1249, 100 us ticks, so it runs out every 1250 ticks (125 ms).
        st.b r0, 0x20[r26]
        movea 0xE1, r0, r6
        st.b r6, 0x18[r26]
        mov 4, r6
        st.b r6, 0x1C[r26]
        mov 13, r6                      ; enabled, zero status cleared, interrupt on
        st.b r6, 0x20[r26]

        ; Display and drawing on, the drawing-finished interrupt enabled.
        movhi hi(vip_start), r0, r6
        movea lo(vip_start), r6, r6
        mov r29, r7
        jal write_registers

        ldsr r0, psw                    ; interrupts on (this clears NP as well)

; ---------------------------------------------------------------------------------------
; Main loop: one pass per drawn frame. The VIP has finished drawing when XPEND is
; pending; the next frame's drawing starts at the next frame start, so everything the
; pass changes in VRAM is in place for it.

wait:
        ld.h 0[r29], r10                ; INTPND
        andi 0x4000, r10, r10
        bnz frame
wait_halt:
        halt
        br wait

frame:
        movea 0x4000, r0, r10
        st.h r10, 4[r29]                ; INTCLR: XPEND
        jal read_pad
        jal fade_in
        jal handle_pause
        ld.w lo(v_paused)[r28], r10
        cmp 0, r10
        bnz wait
        jal handle_sweep
        jal update_player
        ld.w lo(v_frame)[r28], r10
        add 1, r10
        st.w r10, lo(v_frame)[r28]
        jal animate
        br wait

; ---------------------------------------------------------------------------------------
; Interrupt handlers.

vip_isr:
        movea -16, r3, r3
        st.w r6, 0[r3]
        st.w r7, 4[r3]
        st.w r8, 8[r3]
        st.w r31, 12[r3]
        jal restart_wait
        ld.w 0[r3], r6
        ld.w 4[r3], r7
        ld.w 8[r3], r8
        ld.w 12[r3], r31
        movea 16, r3, r3
        reti

timer_isr:
        movea -24, r3, r3
        st.w r6, 0[r3]
        st.w r7, 4[r3]
        st.w r8, 8[r3]
        st.w r9, 12[r3]
        st.w r10, 16[r3]
        st.w r31, 20[r3]
        mov 13, r6                      ; TCR: acknowledge the zero, keep running
        st.b r6, 0x20[r26]
        jal restart_wait
        ld.w lo(v_paused)[r28], r6
        cmp 0, r6
        bnz timer_done
        jal tune_step
timer_done:
        ld.w 0[r3], r6
        ld.w 4[r3], r7
        ld.w 8[r3], r8
        ld.w 12[r3], r9
        ld.w 16[r3], r10
        ld.w 20[r3], r31
        movea 24, r3, r3
        reti

; An interrupt that arrives after the main loop has read INTPND but before it halts
; would leave it halted past a finished frame. Such an interrupt returns to the INTPND
; read instead. Clobbers r6-r8.
restart_wait:
        stsr eipc, r6
        movhi hi(wait), r0, r7
        movea lo(wait), r7, r7
        sub r7, r6                      ; distance of the interrupted instruction from wait
        movea wait_halt - wait, r0, r8
        cmp r8, r6
        bh restart_wait_done            ; beyond the halt, or before wait (wraps around)
        ldsr r7, eipc
restart_wait_done:
        jmp [r31]

; ---------------------------------------------------------------------------------------
; Sound.

; Plays one step of the tune and moves to the next. Clobbers r6-r10.
tune_step:
        mov r31, r10
        ld.w lo(v_step)[r28], r6
        mov r6, r7
        shl 3, r7
        movhi hi(tune), r7, r7
        movea lo(tune), r7, r7
        add 1, r6
        andi 31, r6, r6
        st.w r6, lo(v_step)[r28]

        ld.h 0[r7], r8                  ; melody: frequency value, 0 to let the note ring
        cmp 0, r8
        bz tune_bass
        st.b r8, 0x408[r27]             ; S1FQL
        shr 8, r8
        st.b r8, 0x40C[r27]             ; S1FQH
        movea 0xF2, r0, r8
        st.b r8, 0x410[r27]             ; S1EV0: level 15, decaying a step every 3 ticks
        movea 0x80, r0, r8
        st.b r8, 0x400[r27]             ; S1INT: sound
tune_bass:
        ld.h 2[r7], r8
        cmp 0, r8
        bz tune_drum
        st.b r8, 0x448[r27]             ; S2FQL
        shr 8, r8
        st.b r8, 0x44C[r27]             ; S2FQH
        movea 0xC3, r0, r8
        st.b r8, 0x450[r27]             ; S2EV0: level 12, decaying a step every 4 ticks
        movea 0x80, r0, r8
        st.b r8, 0x440[r27]             ; S2INT
tune_drum:
        ld.h 4[r7], r6                  ; the drum's register list
        movhi hi(drums), r6, r6
        movea lo(drums), r6, r6
        mov r27, r7
        jal write_registers
        jmp [r10]

; A fresh press of A fires a rising sweep on channel 5; it stops by itself when the
; frequency passes the top of the range.
handle_sweep:
        ld.w lo(v_pad_new)[r28], r10
        andi 0x0004, r10, r10
        bz handle_sweep_done
        movhi hi(sweep_start), r0, r6
        movea lo(sweep_start), r6, r6
        mov r27, r7
        mov r31, r10
        jal write_registers
        mov r10, r31
handle_sweep_done:
        jmp [r31]

; ---------------------------------------------------------------------------------------
; Per-frame work.

; Reads the game pad into v_pad and the fresh presses into v_pad_new.
read_pad:
        in.b 0x10[r26], r10             ; SDLR
        in.b 0x14[r26], r11             ; SDHR
        shl 8, r11
        or r11, r10
        ld.w lo(v_pad)[r28], r11
        st.w r10, lo(v_pad)[r28]
        not r11, r11
        and r10, r11
        st.w r11, lo(v_pad_new)[r28]
        jmp [r31]

; Raises the brightness one step per frame until BRTA = 32, BRTB = 64, BRTC = 32.
fade_in:
        ld.w lo(v_fade)[r28], r10
        movea 32, r0, r11
        cmp r11, r10
        bnc fade_in_done
        add 1, r10
        st.w r10, lo(v_fade)[r28]
        st.h r10, 0x24[r29]             ; BRTA
        st.h r10, 0x28[r29]             ; BRTC
        shl 1, r10
        st.h r10, 0x26[r29]             ; BRTB
fade_in_done:
        jmp [r31]

; Start toggles the pause: the sign appears and the sound stops until the tune's next
; notes after resuming.
handle_pause:
        ld.w lo(v_pad_new)[r28], r10
        andi 0x1000, r10, r10
        bz handle_pause_done
        ld.w lo(v_paused)[r28], r10
        xori 1, r10, r10
        st.w r10, lo(v_paused)[r28]
        movhi hi(0x3DB00), r0, r11      ; world 24's header, world 25's 32 bytes on
        movea lo(0x3DB00), r11, r11
        movea 0x0003, r0, r12           ; map 3 for neither eye
        cmp 0, r10
        bz handle_pause_sign
        movea 0xC003, r0, r12           ; map 3 for both eyes
        mov 1, r13
        st.b r13, 0x580[r27]            ; SSTOP
handle_pause_sign:
        st.h r12, 0[r11]
        st.h r12, 32[r11]
handle_pause_done:
        jmp [r31]

; Moves the gem with the left direction pad (2 pixels a frame, kept on screen) and
; changes its depth while A or B is held; writes object 0.
update_player:
        mov r31, r24
        ld.w lo(v_pad)[r28], r10
        ld.w lo(v_player_x)[r28], r11
        ld.w lo(v_player_y)[r28], r12
        ld.w lo(v_player_depth)[r28], r13
        andi 0x0100, r10, r14           ; right
        bz player_not_right
        add 2, r11
player_not_right:
        andi 0x0200, r10, r14           ; left
        bz player_not_left
        add -2, r11
player_not_left:
        andi 0x0400, r10, r14           ; down
        bz player_not_down
        add 2, r12
player_not_down:
        andi 0x0800, r10, r14           ; up
        bz player_not_up
        add -2, r12
player_not_up:
        andi 0x0004, r10, r14           ; A: nearer
        bz player_not_a
        add -1, r13
player_not_a:
        andi 0x0008, r10, r14           ; B: further
        bz player_not_b
        add 1, r13
player_not_b:
        mov r11, r18
        mov 0, r19
        movea 376, r0, r20
        jal clamp
        mov r18, r11
        mov r12, r18
        movea 216, r0, r20
        jal clamp
        mov r18, r12
        mov r13, r18
        mov -10, r19
        mov 10, r20
        jal clamp
        mov r18, r13
        st.w r11, lo(v_player_x)[r28]
        st.w r12, lo(v_player_y)[r28]
        st.w r13, lo(v_player_depth)[r28]
        movhi hi(0x3E000), r0, r14
        movea lo(0x3E000), r14, r14
        st.h r11, 0[r14]                ; JX
        andi 0x3FFF, r13, r13
        ori 0xC000, r13, r13            ; both eyes, parallax
        st.h r13, 2[r14]
        st.h r12, 4[r14]                ; JY
        jmp [r24]

; r18 := r18 limited to r19..r20 (signed).
clamp:
        cmp r19, r18
        bge clamp_not_low
        mov r19, r18
clamp_not_low:
        cmp r20, r18
        ble clamp_done
        mov r20, r18
clamp_done:
        jmp [r31]

; Moves the scene on to the frame in v_frame: star field, affine plane, H-bias band
; and carousel.
animate:
        ld.w lo(v_frame)[r28], r10

        ; Star field: scroll one pixel a frame.
        movhi hi(0x3DBE8), r0, r11      ; world 31's MX
        movea lo(0x3DBE8), r11, r11
        st.h r10, 0[r11]

        ; Affine plane. Zoom z = 1 + sin(3f)/4, in floating point; the step along a
        ; screen row is (DX, DY) = z * (cos f, sin f), with 9 fraction bits.
        mov r10, r11
        shl 1, r11
        add r10, r11
        andi 255, r11, r11
        shl 1, r11
        add r25, r11
        ld.h 0[r11], r11                ; 512 sin(3f)
        cvt.ws r11, r11
        movhi 0x3A00, r0, r12           ; 2^-11
        mulf.s r12, r11
        movhi 0x3F80, r0, r12           ; 1.0
        addf.s r12, r11                 ; z
        movea 64, r10, r13
        andi 255, r13, r13
        shl 1, r13
        add r25, r13
        ld.h 0[r13], r13                ; 512 cos f
        andi 255, r10, r14
        shl 1, r14
        add r25, r14
        ld.h 0[r14], r14                ; 512 sin f
        cvt.ws r13, r13
        mulf.s r11, r13
        trnc.sw r13, r13                ; DX
        cvt.ws r14, r14
        mulf.s r11, r14
        trnc.sw r14, r14                ; DY
        ; The window is 160 x 112 pixels around background point (256, 256). Its top
        ; left pixel shows (256, 256) + M (-80, -56), M being the matrix with columns
        ; (DX, DY) and (-DY, DX); each row further down adds (-DY, DX).
        movea 80, r0, r15
        mov r13, r16
        mul r15, r16                    ; 80 DX
        mov r14, r17
        mul r15, r17                    ; 80 DY
        movea 56, r0, r15
        mov r14, r18
        mul r15, r18                    ; 56 DY
        mov r13, r19
        mul r15, r19                    ; 56 DX
        movhi 2, r0, r20                ; 256 with 9 fraction bits
        mov r20, r21
        sub r16, r20
        add r18, r20                    ; X
        sub r17, r21
        sub r19, r21                    ; Y
        movhi 3, r0, r22                ; parameter table at VRAM 0x30000
        movea 112, r0, r23
affine_row:
        mov r20, r24
        sar 6, r24
        st.h r24, 0[r22]                ; MX, 3 fraction bits
        st.h r0, 2[r22]                 ; MP
        mov r21, r24
        sar 6, r24
        st.h r24, 4[r22]                ; MY
        st.h r13, 6[r22]                ; DX
        st.h r14, 8[r22]                ; DY
        sub r14, r20
        add r13, r21
        movea 16, r22, r22
        add -1, r23
        bnz affine_row

        ; H-bias band: row r is shifted by 8 sin(8r + 4f) pixels in both eyes.
        movhi 3, r0, r11
        movea 0x1000, r11, r11          ; parameter table at VRAM 0x31000
        mov r10, r12
        shl 2, r12
        movea 32, r0, r13
hbias_row:
        andi 255, r12, r14
        shl 1, r14
        add r25, r14
        ld.h 0[r14], r14
        sar 6, r14
        st.h r14, 0[r11]                ; left eye
        st.h r14, 2[r11]                ; right eye
        add 4, r11
        add 8, r12
        add -1, r13
        bnz hbias_row

        ; Carousel: ball k at angle 2f + 43k on an ellipse around the plane. The balls
        ; at the front of the circle (lower on screen) come out of the screen, those at
        ; the back go behind it: parallax -(8 sin).
        movhi hi(0x3E008), r0, r11      ; object 1
        movea lo(0x3E008), r11, r11
        mov r10, r12
        shl 1, r12
        mov 6, r13
ball:
        movea 43, r12, r12
        movea 64, r12, r14
        andi 255, r14, r14
        shl 1, r14
        add r25, r14
        ld.h 0[r14], r14                ; 512 cos
        movea 132, r0, r15
        mul r15, r14
        sar 9, r14
        movea 188, r14, r14
        st.h r14, 0[r11]                ; JX
        andi 255, r12, r15
        shl 1, r15
        add r25, r15
        ld.h 0[r15], r15                ; 512 sin
        mov r15, r16
        movea 44, r0, r17
        mul r17, r16
        sar 9, r16
        movea 100, r16, r16
        st.h r16, 4[r11]                ; JY
        sar 6, r15
        mov 0, r16
        sub r15, r16
        andi 0x3FFF, r16, r16
        ori 0xC000, r16, r16
        st.h r16, 2[r11]                ; both eyes, parallax
        add 8, r11
        add -1, r13
        bnz ball
        jmp [r31]

; ---------------------------------------------------------------------------------------
; Start-up helpers.

; Adds one to the start counter in the save RAM, starting it at 0 when the signature
; is missing, and keeps the new value in v_starts.
count_start:
        movhi 0x600, r0, r6
        movhi hi(0x4D44564B), r0, r7    ; "KVDM"
        movea lo(0x4D44564B), r7, r7
        ld.w 0[r6], r8
        cmp r7, r8
        bz count_start_signed
        st.w r7, 0[r6]
        st.w r0, 4[r6]
count_start_signed:
        ld.w 4[r6], r8
        add 1, r8
        st.w r8, 4[r6]
        st.w r8, lo(v_starts)[r28]
        jmp [r31]

; Writes v_starts as five decimal digits into map 3, cells 4-8 of row 4.
draw_starts:
        ld.w lo(v_starts)[r28], r10
        movhi 2, r0, r11
        movea 0x6210, r11, r11
        mov 5, r12
        movea 10, r0, r13
draw_starts_digit:
        divu r13, r10
        movea 1, r30, r14               ; the digit's character
        st.h r14, 0[r11]
        add -2, r11
        add -1, r12
        bnz draw_starts_digit
        jmp [r31]

; r16 = four glyph pixels (bit 3 leftmost); gives the matching character row at double
; width in colour 3 (r11) and in colour 2 (r17). Clobbers r18-r21.
expand_nibble:
        mov 0, r11
        mov 0, r17
        mov 8, r18
        mov 15, r19                     ; a pixel pair in colour 3
        movea 10, r0, r20               ; a pixel pair in colour 2
expand_nibble_pixel:
        mov r16, r21
        and r18, r21
        bz expand_nibble_blank
        or r19, r11
        or r20, r17
expand_nibble_blank:
        shl 4, r19
        shl 4, r20
        shr 1, r18
        bnz expand_nibble_pixel
        jmp [r31]

; Writes a list of registers: r6 = halfword pairs (offset from r7, value), ended by
; offset 0xFFFF. Clobbers r6, r8, r9.
write_registers:
        ld.h 0[r6], r8
        cmp -1, r8
        bz write_registers_done
        add r7, r8
        ld.h 2[r6], r9
        st.h r9, 0[r8]
        add 4, r6
        br write_registers
write_registers_done:
        jmp [r31]

; Copies r8 halfwords from r6 to r7; both pointers end past the copy.
copy_halfwords:
        ld.h 0[r6], r9
        st.h r9, 0[r7]
        add 2, r6
        add 2, r7
        add -1, r8
        bnz copy_halfwords
        jmp [r31]

; Fills r7 halfwords from r6 with r8.
fill_halfwords:
        st.h r8, 0[r6]
        add 2, r6
        add -1, r7
        bnz fill_halfwords
        jmp [r31]

; Text into a map: r6 = zero-terminated text, r7 = address of the first cell.
; draw_small puts one character per cell, draw_big a double-size glyph per 2x2 cells.
; Clobbers r6-r9.
draw_small:
        movhi hi(ascii_glyph), r0, r8
        movea lo(ascii_glyph), r8, r8
draw_small_next:
        ld.b 0[r6], r9
        cmp 0, r9
        bz draw_small_done
        add r8, r9
        ld.b -32[r9], r9                ; character number, 0 for a blank
        st.h r9, 0[r7]
        add 1, r6
        add 2, r7
        br draw_small_next
draw_small_done:
        jmp [r31]

draw_big:
        movhi hi(ascii_glyph), r0, r8
        movea lo(ascii_glyph), r8, r8
draw_big_next:
        ld.b 0[r6], r9
        cmp 0, r9
        bz draw_big_done
        add r8, r9
        ld.b -32[r9], r9
        cmp 0, r9
        bnz draw_big_glyph
        st.h r0, 0[r7]
        st.h r0, 2[r7]
        st.h r0, 128[r7]                ; the cell row below
        st.h r0, 130[r7]
        br draw_big_step
draw_big_glyph:
        shl 2, r9
        movea 60, r9, r9                ; glyph g (r9 = g + 1) starts at character 64 + 4g
        st.h r9, 0[r7]
        add 1, r9
        st.h r9, 2[r7]
        add 1, r9
        st.h r9, 128[r7]
        add 1, r9
        st.h r9, 130[r7]
draw_big_step:
        add 1, r6
        add 4, r7
        br draw_big_next
draw_big_done:
        jmp [r31]

; ---------------------------------------------------------------------------------------
; Tables. Halfword tables first, byte tables at the end, so that every halfword table
; starts on an even address.

; 512 sin(2 pi i / 256), i = 0-255.
sine_table:
        .halfword 0, 13, 25, 38, 50, 63, 75, 88, 100, 112, 124, 137, 149, 161, 172, 184
        .halfword 196, 207, 219, 230, 241, 252, 263, 274, 284, 295, 305, 315, 325, 334, 344, 353
        .halfword 362, 371, 379, 388, 396, 404, 411, 419, 426, 433, 439, 445, 452, 457, 463, 468
        .halfword 473, 478, 482, 486, 490, 493, 497, 500, 502, 504, 506, 508, 510, 511, 511, 512
        .halfword 512, 512, 511, 511, 510, 508, 506, 504, 502, 500, 497, 493, 490, 486, 482, 478
        .halfword 473, 468, 463, 457, 452, 445, 439, 433, 426, 419, 411, 404, 396, 388, 379, 371
        .halfword 362, 353, 344, 334, 325, 315, 305, 295, 284, 274, 263, 252, 241, 230, 219, 207
        .halfword 196, 184, 172, 161, 149, 137, 124, 112, 100, 88, 75, 63, 50, 38, 25, 13
        .halfword 0, -13, -25, -38, -50, -63, -75, -88, -100, -112, -124, -137, -149, -161, -172, -184
        .halfword -196, -207, -219, -230, -241, -252, -263, -274, -284, -295, -305, -315, -325, -334, -344, -353
        .halfword -362, -371, -379, -388, -396, -404, -411, -419, -426, -433, -439, -445, -452, -457, -463, -468
        .halfword -473, -478, -482, -486, -490, -493, -497, -500, -502, -504, -506, -508, -510, -511, -511, -512
        .halfword -512, -512, -511, -511, -510, -508, -506, -504, -502, -500, -497, -493, -490, -486, -482, -478
        .halfword -473, -468, -463, -457, -452, -445, -439, -433, -426, -419, -411, -404, -396, -388, -379, -371
        .halfword -362, -353, -344, -334, -325, -315, -305, -295, -284, -274, -263, -252, -241, -230, -219, -207
        .halfword -196, -184, -172, -161, -149, -137, -124, -112, -100, -88, -75, -63, -50, -38, -25, -13

; Characters 160-167, 2 bits a pixel, pixel x of a row in bits 2x and 2x + 1.
tiles:
        .halfword 0x0000, 0x0000, 0x0000, 0x0080, 0x0000, 0x0000, 0x0000, 0x0000 ; 160 dot
        .halfword 0x0000, 0x0080, 0x0080, 0x0ae8, 0x0080, 0x0080, 0x0000, 0x0000 ; 161 cross
        .halfword 0xffff, 0x5557, 0x5557, 0x5557, 0x5557, 0x5557, 0x5557, 0x5557 ; 162 dark tile
        .halfword 0xffff, 0xaaab, 0xaaab, 0xaaab, 0xaaab, 0xaaab, 0xaaab, 0xaaab ; 163 light tile
        .halfword 0x06f9, 0x06f9, 0x06f9, 0x06f9, 0x06f9, 0x06f9, 0x06f9, 0x06f9 ; 164 bars
        .halfword 0x0550, 0x1aa4, 0x6af9, 0x6ab9, 0x6aa9, 0x5aa9, 0x16a4, 0x0550 ; 165 ball
        .halfword 0x03c0, 0x0eb0, 0x396c, 0xe7db, 0xe7db, 0x396c, 0x0eb0, 0x03c0 ; 166 gem
        .halfword 0x5555, 0x5555, 0x5555, 0x5555, 0x5555, 0x5555, 0x5555, 0x5555 ; 167 block

; World attributes, worlds 31 down to 23:
;         header  GX   GP  GY   MX  MP  MY  W    H    PARAM   OVERPLANE
world_table:
        .halfword 0xC000, 0, 4, 0, 0, 0, 0, 383, 223, 0, 0          ; stars
        .halfword 0xE001, 112, 2, 48, 0, 0, 0, 159, 111, 0x8000, 0  ; affine plane
        .halfword 0xD002, 0, 1, 176, 0, 0, 0, 383, 31, 0x8800, 0    ; H-bias band
        .halfword 0xF000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0              ; objects
        .halfword 0xC003, 136, -3, 8, 0, 0, 0, 111, 15, 0, 0        ; title
        .halfword 0xC003, 8, 0, 212, 0, 0, 32, 71, 7, 0, 0          ; start counter
        .halfword 0x0003, 144, -2, 92, 0, 0, 64, 95, 23, 0, 0       ; pause panel (off)
        .halfword 0x0003, 152, -2, 96, 0, 0, 48, 79, 15, 0, 0       ; pause sign (off)
        .halfword 0x0040, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0              ; end

; Register lists for write_registers: (offset, value) pairs.
vip_setup:
        .halfword 0x22, 0x0001          ; DPCTRL: display reset
        .halfword 0x42, 0x0001          ; XPCTRL: drawing reset
        .halfword 0x02, 0x0000          ; INTENB
        .halfword 0x04, 0xE01E          ; INTCLR: all six
        .halfword 0x24, 0, 0x26, 0, 0x28, 0 ; BRTA, BRTB, BRTC: dark until the fade-in
        .halfword 0x2E, 0               ; FRMCYC: draw every frame
        .halfword 0x48, 6, 0x4A, 6, 0x4C, 6, 0x4E, 6 ; SPT0-SPT3: objects 0-6 in one group
        .halfword 0x60, 0xE4            ; GPLT0: colours as they are
        .halfword 0x62, 0x54            ; GPLT1: everything in colour 1
        .halfword 0x64, 0x00            ; GPLT2: everything black
        .halfword 0x68, 0xE4            ; JPLT0
        .halfword 0x6A, 0xF8            ; JPLT1: brightened, for the gem
        .halfword 0x70, 0               ; BKCOL
        .halfword 0xFFFF

vip_start:
        .halfword 0x02, 0x4000          ; INTENB: XPEND
        .halfword 0x22, 0x0202          ; DPCTRL: display on, synchronised
        .halfword 0x42, 0x0002          ; XPCTRL: drawing on
        .halfword 0xFFFF

vsu_setup:
        .halfword 0x404, 0xFB           ; S1LRV
        .halfword 0x414, 0x01           ; S1EV1: envelope on
        .halfword 0x418, 0              ; S1RAM: sine
        .halfword 0x444, 0xBF           ; S2LRV
        .halfword 0x454, 0x01           ; S2EV1
        .halfword 0x458, 1              ; S2RAM: triangle
        .halfword 0x504, 0xDD           ; S5LRV
        .halfword 0x514, 0x41           ; S5EV1: sweep and envelope on
        .halfword 0x518, 2              ; S5RAM: square
        .halfword 0x51C, 0xAC           ; S5SWP: every 2 x 7.68 ms, upwards, f += f / 16
        .halfword 0xFFFF

; Channel 5 from 800 upwards, about a quarter of a second until it runs off the top.
sweep_start:
        .halfword 0x508, 0x20           ; S5FQL
        .halfword 0x50C, 0x03           ; S5FQH
        .halfword 0x510, 0xF4           ; S5EV0
        .halfword 0x500, 0x80           ; S5INT
        .halfword 0xFFFF

; Noise drums on channel 6, each a short burst that stops by itself. The empty list
; first is the tune's "no drum".
drums:
drum_none:
        .halfword 0xFFFF
drum_hat:
        .halfword 0x548, 0xD0, 0x54C, 0x07 ; frequency 2000
        .halfword 0x544, 0x79           ; S6LRV
        .halfword 0x550, 0xA0           ; S6EV0: level 10, decaying every tick
        .halfword 0x554, 0x01           ; S6EV1: envelope on, tap 0
        .halfword 0x540, 0xA5           ; S6INT: sound for 6 x 3.84 ms
        .halfword 0xFFFF
drum_snare:
        .halfword 0x548, 0x58, 0x54C, 0x07 ; frequency 1880
        .halfword 0x544, 0xBB
        .halfword 0x550, 0xF1
        .halfword 0x554, 0x01
        .halfword 0x540, 0xAF           ; 16 x 3.84 ms
        .halfword 0xFFFF

; The tune, 32 steps of 125 ms: melody and bass frequency values (0: nothing new), and
; the drum (its register list's offset from drums). C, A minor, F and G.
tune:
        .halfword 1749, 854, drum_hat - drums, 0       ; C5  C3
        .halfword 0, 0, drum_none - drums, 0
        .halfword 1811, 0, drum_hat - drums, 0         ; E5
        .halfword 0, 0, drum_none - drums, 0
        .halfword 1849, 854, drum_snare - drums, 0     ; G5  C3
        .halfword 0, 0, drum_none - drums, 0
        .halfword 1811, 0, drum_hat - drums, 0         ; E5
        .halfword 0, 0, drum_none - drums, 0
        .halfword 1693, 628, drum_hat - drums, 0       ; A4  A2
        .halfword 0, 0, drum_none - drums, 0
        .halfword 1749, 0, drum_hat - drums, 0         ; C5
        .halfword 0, 0, drum_none - drums, 0
        .halfword 1811, 628, drum_snare - drums, 0     ; E5  A2
        .halfword 0, 0, drum_none - drums, 0
        .halfword 1749, 0, drum_hat - drums, 0         ; C5
        .halfword 0, 0, drum_none - drums, 0
        .halfword 1601, 258, drum_hat - drums, 0       ; F4  F2
        .halfword 0, 0, drum_none - drums, 0
        .halfword 1693, 0, drum_hat - drums, 0         ; A4
        .halfword 0, 0, drum_none - drums, 0
        .halfword 1749, 258, drum_snare - drums, 0     ; C5  F2
        .halfword 0, 0, drum_none - drums, 0
        .halfword 1693, 0, drum_hat - drums, 0         ; A4
        .halfword 0, 0, drum_none - drums, 0
        .halfword 1649, 454, drum_hat - drums, 0       ; G4  G2
        .halfword 0, 0, drum_none - drums, 0
        .halfword 1732, 0, drum_hat - drums, 0         ; B4
        .halfword 0, 0, drum_none - drums, 0
        .halfword 1782, 454, drum_snare - drums, 0     ; D5  G2
        .halfword 0, 0, drum_none - drums, 0
        .halfword 1732, 0, drum_snare - drums, 0       ; B4
        .halfword 0, 0, drum_none - drums, 0

; The waveforms: sine (table 0), triangle (1), square (2).
waveforms:
        .byte 32, 38, 44, 49, 54, 58, 61, 62, 63, 62, 61, 58, 54, 49, 44, 38
        .byte 32, 25, 19, 14, 9, 5, 2, 1, 0, 1, 2, 5, 9, 14, 19, 25
        .byte 0, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48, 52, 56, 60
        .byte 60, 56, 52, 48, 44, 40, 36, 32, 28, 24, 20, 16, 12, 8, 4, 0
        .byte 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63
        .byte 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0

; The 8x8 font, one byte a row, bit 7 leftmost: 0-9, then A E K N O P R S U V.
font:
        .byte 0x3C, 0x66, 0x6E, 0x76, 0x66, 0x66, 0x3C, 0x00 ; 0
        .byte 0x18, 0x38, 0x18, 0x18, 0x18, 0x18, 0x7E, 0x00 ; 1
        .byte 0x3C, 0x66, 0x06, 0x0C, 0x18, 0x30, 0x7E, 0x00 ; 2
        .byte 0x3C, 0x66, 0x06, 0x1C, 0x06, 0x66, 0x3C, 0x00 ; 3
        .byte 0x0C, 0x1C, 0x3C, 0x6C, 0x7E, 0x0C, 0x0C, 0x00 ; 4
        .byte 0x7E, 0x60, 0x7C, 0x06, 0x06, 0x66, 0x3C, 0x00 ; 5
        .byte 0x1C, 0x30, 0x60, 0x7C, 0x66, 0x66, 0x3C, 0x00 ; 6
        .byte 0x7E, 0x06, 0x0C, 0x18, 0x30, 0x30, 0x30, 0x00 ; 7
        .byte 0x3C, 0x66, 0x66, 0x3C, 0x66, 0x66, 0x3C, 0x00 ; 8
        .byte 0x3C, 0x66, 0x66, 0x3E, 0x06, 0x0C, 0x38, 0x00 ; 9
        .byte 0x18, 0x3C, 0x66, 0x66, 0x7E, 0x66, 0x66, 0x00 ; A
        .byte 0x7E, 0x60, 0x60, 0x7C, 0x60, 0x60, 0x7E, 0x00 ; E
        .byte 0x66, 0x6C, 0x78, 0x70, 0x78, 0x6C, 0x66, 0x00 ; K
        .byte 0x66, 0x76, 0x7E, 0x7E, 0x6E, 0x66, 0x66, 0x00 ; N
        .byte 0x3C, 0x66, 0x66, 0x66, 0x66, 0x66, 0x3C, 0x00 ; O
        .byte 0x7C, 0x66, 0x66, 0x7C, 0x60, 0x60, 0x60, 0x00 ; P
        .byte 0x7C, 0x66, 0x66, 0x7C, 0x78, 0x6C, 0x66, 0x00 ; R
        .byte 0x3C, 0x66, 0x60, 0x3C, 0x06, 0x66, 0x3C, 0x00 ; S
        .byte 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x3C, 0x00 ; U
        .byte 0x66, 0x66, 0x66, 0x66, 0x66, 0x3C, 0x18, 0x00 ; V

; Character number (glyph + 1) of each ASCII code 0x20-0x5F, 0 where the font has none.
ascii_glyph:
        .byte 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0        ; 0x20-0x2F
        .byte 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 0, 0, 0, 0, 0       ; 0-9
        .byte 0, 11, 0, 0, 0, 12, 0, 0, 0, 0, 0, 13, 0, 0, 14, 15   ; @ A-O
        .byte 16, 0, 17, 18, 0, 19, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0   ; P-_

text_title:     .ascii "KORVANE"
        .byte 0
text_wave:      .ascii "KORVANE "
        .byte 0
text_run:       .ascii "RUN"
        .byte 0
text_pause:     .ascii "PAUSE"
        .byte 0

; ---------------------------------------------------------------------------------------

        .vector 0xFFFFFE10, timer_isr
        .vector 0xFFFFFE40, vip_isr
        .vector 0xFFFFFFF0, start
