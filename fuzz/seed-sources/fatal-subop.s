.org 0x07000000
start:
  .halfword 0xF822
  .halfword 0x0400
.vector 0xFFFFFFF0, start
