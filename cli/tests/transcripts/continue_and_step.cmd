c
s
