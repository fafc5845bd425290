parts = []
for i in range(300000):
    parts.append("n" + str(i))
s = ",".join(parts)
total = 0
for p in s.split(","):
    total += len(p)
print(len(s), total)
