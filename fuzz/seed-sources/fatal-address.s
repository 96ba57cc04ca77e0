.org 0x07000000
start:
  movhi 0x300, r0, r1
  ld.w 0[r1], r2
.vector 0xFFFFFFF0, start
