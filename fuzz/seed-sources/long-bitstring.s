; Strings far longer than a step's slice, a timer interrupting them, and one of four
; billion bits that no run reaches the end of.
.org 0x07000000
start:
  movhi 0x200, r0, r9
  movea 1, r0, r2
  st.b r2, 0x18[r9]
  movea 0x19, r0, r2
  st.b r2, 0x20[r9]
  ldsr r0, psw
  movhi 0x700, r0, r30
  movhi 0x500, r0, r29
  movea 3000, r0, r28
  movbsu
  movhi 0x500, r0, r30
  addi 4, r30, r29
  movea 2000, r0, r28
  mov 3, r27
  xorbsu
  mov -1, r28
  notbsu
.vector 0xFFFFFFF0, start
