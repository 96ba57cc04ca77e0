.org 0x07000000
start:
  .halfword 0x7C00
.vector 0xFFFFFFF0, start
