local parts = {}
for i = 0, 299999 do parts[#parts + 1] = "n" .. tostring(i) end
local s = table.concat(parts, ",")
local total = 0
for p in string.gmatch(s, "[^,]+") do total = total + #p end
print(#s .. " " .. total)
