q
r
