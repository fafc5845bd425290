local counts = {[""] = 0}
local size = 1
local k = 7
for i = 1, 1000000 do
  k = (k * 1103515245 + 12345) % 2147483648
  local w = "w" .. tostring(k % 5000)
  if counts[w] then
    counts[w] = counts[w] + 1
  else
    counts[w] = 1
    size = size + 1
  end
end
print(size .. " " .. counts["w42"])
