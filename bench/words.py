counts = {"": 0}
k = 7
for i in range(1000000):
    k = (k * 1103515245 + 12345) % 2147483648
    w = "w" + str(k % 5000)
    if w in counts:
        counts[w] = counts[w] + 1
    else:
        counts[w] = 1
print(len(counts), counts["w42"])
