scc
s 16
scc
