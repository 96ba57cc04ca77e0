.org 0x07000000
start:
  add 1, r1
  .halfword 0x6000
.vector 0xFFFFFFF0, start
