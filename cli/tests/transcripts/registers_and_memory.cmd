r
s 3
r
m 100

m

