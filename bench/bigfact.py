import sys
sys.set_int_max_str_digits(0)
f = 1
for i in range(2, 3001):
    f = f * i
print(f)
