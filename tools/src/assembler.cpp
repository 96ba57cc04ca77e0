// V810 assembler.
