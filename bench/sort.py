xs = []
k = 42
for i in range(1000000):
    k = (k * 1103515245 + 12345) % 2147483648
    xs.append(k)
ys = sorted(xs)
print(ys[0], ys[500000], ys[999999])
