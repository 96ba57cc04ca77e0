; The timer at its fast interval with its interrupt; the CPU halts between interrupts.
.org 0x07000000
start:
  movhi 0x200, r0, r1
  mov 4, r2
  st.b r2, 0x18[r1]           ; TLR
  st.b r0, 0x1C[r1]           ; THR
  movea 0x19, r0, r2          ; interval select, interrupt enable, enabled
  st.b r2, 0x20[r1]           ; TCR
  ldsr r0, psw
idle:
  halt
  br idle
handler:
  movea 0x1D, r0, r2          ; clear the zero status, stay enabled
  st.b r2, 0x20[r1]
  ld.b 0x18[r1], r3
  ld.b 0x1C[r1], r3
  add 1, r10
  reti
.vector 0xFFFFFE10, handler
.vector 0xFFFFFFF0, start
