
exit now
s 1 2
ab  100
m $7000000x
