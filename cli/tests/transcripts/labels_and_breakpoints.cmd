al start 7000000
al begin 7000000
ab 7000000
g 7000000
d
l
ab 100
b
rb 100
rb 100
rb 200

rl nothing
