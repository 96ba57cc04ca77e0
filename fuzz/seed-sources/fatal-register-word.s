.org 0x07000000
start:
  movhi 0x200, r0, r1
  ld.w 0x20[r1], r2
.vector 0xFFFFFFF0, start
