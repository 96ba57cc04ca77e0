; Integer, floating-point, extended and bit-string instructions, the cache model, and a
; zero division that enters its exception.
.org 0x07000000
start:
  mov 2, r1
  ldsr r1, chcw
  stsr chcw, r1
  movhi 0x3f80, r0, r2
  movhi 0x4000, r0, r3
  addf.s r2, r3
  mulf.s r3, r3
  subf.s r2, r3
  divf.s r0, r3
  cmpf.s r2, r3
  cvt.sw r2, r4
  trnc.sw r3, r5
  cvt.ws r4, r6
  xb r0, r6
  xh r0, r6
  rev r6, r7
  mpyhw r2, r7
  mov 7, r8
  mov -3, r9
  div r9, r8
  divu r9, r8
  mul r9, r8
  mulu r9, r8
  shl 5, r8
  sar 3, r8
  shr r9, r8
  setf 2, r11
  not r8, r12
  xori 0xFFFF, r12, r12
  andi 0x00F0, r12, r12
  ori 0x1234, r12, r12
  addi -5, r12, r12
  movhi 0x500, r0, r30
  movhi 0x500, r0, r29
  movea 0x100, r29, r29
  movea 40, r0, r28
  mov 3, r27
  mov 5, r26
  movbsu
  movea 33, r0, r28
  xorbsu
  movea 17, r0, r28
  notbsu
  mov 0, r10
  div r10, r8
  jal sub
  br start
sub:
  jmp [r31]
zero_division:
  stsr eipc, r13
  stsr ecr, r13
  reti
.vector 0xFFFFFF80, zero_division
.vector 0xFFFFFFF0, start
