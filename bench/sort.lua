local xs = {}
local k = 42
for i = 1, 1000000 do
  k = (k * 1103515245 + 12345) % 2147483648
  xs[i] = k
end
table.sort(xs)
print(xs[1] .. " " .. xs[500001] .. " " .. xs[1000000])
