; Work RAM, SRAM, the sound unit, the link port, the game pad and the absent expansion.
.org 0x07000000
start:
  movhi 0x600, r0, r1
  movhi 0x100, r0, r2
  movhi 0x200, r0, r3
  movhi 0x400, r0, r4
  movhi 0x500, r0, r5
  movea 0x9F, r0, r9
  st.b r9, 0x404[r2]          ; S1LRV
  st.b r9, 0x408[r2]          ; S1FQL
  movea 0xF0, r0, r9
  st.b r9, 0x410[r2]          ; S1EV0
  movea 0x80, r0, r9
  st.b r9, 0x400[r2]          ; S1INT
loop:
  st.b r6, 0[r1]
  st.h r6, 0x2000[r1]
  ld.w 0x4000[r1], r7
  st.b r6, 0[r2]              ; waveform RAM
  ld.b 0x400[r2], r7
  ld.b 0x10[r3], r8           ; SDLR
  ld.b 0x14[r3], r8           ; SDHR
  ld.b 0x28[r3], r8           ; SCR
  mov 4, r9
  st.b r9, 0[r3]              ; CCR: start a transfer
  ld.b 0[r3], r8
  st.b r6, 8[r3]              ; CDTR
  ld.b 0xC[r3], r8            ; CDRR
  ld.w 0[r4], r8
  in.h 0[r5], r8
  out.w r6, 4[r5]
  in.b 3[r5], r8
  out.b r6, 5[r5]
  add 1, r6
  br loop
.vector 0xFFFFFFF0, start
