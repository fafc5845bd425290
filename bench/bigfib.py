import sys
sys.set_int_max_str_digits(0)
# fib(n) by doubling: F(2k) = F(k)(2F(k+1) - F(k)), F(2k+1) = F(k)^2 + F(k+1)^2.
def fib(n):
    a, b = 0, 1
    bit = 1
    while bit * 2 <= n:
        bit *= 2
    while bit > 0:
        c = a * (b + b - a)
        d = a * a + b * b
        if n & bit:
            a, b = d, c + d
        else:
            a, b = c, d
        bit >>= 1
    return a
print(fib(100000))
