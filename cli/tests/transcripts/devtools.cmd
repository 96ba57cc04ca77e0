ab count_up if r2 == 2 && [counter].w >= 2
b
c
r
rb count_up
aw counter-counter+3 write
aw table+2 read
w
c
c
rw counter-counter+3
rw table+2
g main_loop
d 3
ab nothing
m counter
s 2
