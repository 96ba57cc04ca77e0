; Display and drawing on, every display interrupt enabled, a frame-buffer pattern drawn,
; and an idle loop that the VIP interrupt handler acknowledges.
.org 0x07000000
start:
  movhi 0x6, r0, r1
  movea 0xF800, r1, r1        ; r1 = 0x0005F800, the VIP registers
  mov 0, r6
fill:
  st.h r6, 0[r6]              ; a pattern over the first frame buffer
  add 2, r6
  movea 0x2000, r0, r7
  cmp r7, r6
  bnz fill
  movea 0x401E, r0, r2        ; XPEND, FRAMESTART, GAMESTART, RFBEND, LFBEND
  st.h r2, 2[r1]              ; INTENB
  movea 0x0302, r0, r2        ; SYNCE and DISP
  st.h r2, 0x22[r1]           ; DPCTRL
  movea 0x0002, r0, r2        ; XPEN
  st.h r2, 0x42[r1]           ; XPCTRL
  movea 0x20, r0, r2
  st.h r2, 0x24[r1]           ; BRTA
  ldsr r0, psw
wait:
  add 1, r4
  br wait
handler:
  ld.h 0[r1], r5              ; INTPND
  st.h r5, 4[r1]              ; INTCLR
  ld.h 0x20[r1], r8           ; DPSTTS
  ld.h 0x40[r1], r8           ; XPSTTS
  reti
.vector 0xFFFFFE40, handler
.vector 0xFFFFFFF0, start
