local PI = 3.141592653589793
local SOLAR = 4 * PI * PI
local DAYS = 365.24
local data = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0, 4.84143144246472090e+00, -1.16032004402742839e+00, -1.03622044471123109e-01, 1.66007664274403694e-03, 7.69901118419740425e-03, -6.90460016972063023e-05, 9.54791938424326609e-04, 8.34336671824457987e+00, 4.12479856412430479e+00, -4.03523417114321381e-01, -2.76742510726862411e-03, 4.99852801234917238e-03, 2.30417297573763929e-05, 2.85885980666130812e-04, 1.28943695621391310e+01, -1.51111514016986312e+01, -2.23307578892655734e-01, 2.96460137564761618e-03, 2.37847173959480950e-03, -2.96589568540237556e-05, 4.36624404335156298e-05, 1.53796971148509165e+01, -2.59193146099879641e+01, 1.79258772950371181e-01, 2.68067772490389322e-03, 1.62824170038242295e-03, -9.51592254519715870e-05, 5.15138902046611451e-05}
local bodies = {}
for b = 0, 4 do
  local r = {}
  for f = 1, 7 do r[f] = data[7 * b + f] end
  bodies[b + 1] = {r[1], r[2], r[3], r[4] * DAYS, r[5] * DAYS, r[6] * DAYS, r[7] * SOLAR}
end
local sqrt = math.sqrt
local function advance(dt)
  local n = #bodies
  for i = 1, n do
    local a = bodies[i]
    for j = i + 1, n do
      local b = bodies[j]
      local dx, dy, dz = a[1] - b[1], a[2] - b[2], a[3] - b[3]
      local d2 = dx * dx + dy * dy + dz * dz
      local mag = dt / (d2 * sqrt(d2))
      local mi, mj = a[7] * mag, b[7] * mag
      a[4] = a[4] - dx * mj; a[5] = a[5] - dy * mj; a[6] = a[6] - dz * mj
      b[4] = b[4] + dx * mi; b[5] = b[5] + dy * mi; b[6] = b[6] + dz * mi
    end
  end
  for i = 1, n do
    local a = bodies[i]
    a[1] = a[1] + dt * a[4]; a[2] = a[2] + dt * a[5]; a[3] = a[3] + dt * a[6]
  end
end
local function energy()
  local e = 0.0
  local n = #bodies
  for i = 1, n do
    local a = bodies[i]
    e = e + 0.5 * a[7] * (a[4] * a[4] + a[5] * a[5] + a[6] * a[6])
    for j = i + 1, n do
      local b = bodies[j]
      local dx, dy, dz = a[1] - b[1], a[2] - b[2], a[3] - b[3]
      e = e - a[7] * b[7] / sqrt(dx * dx + dy * dy + dz * dz)
    end
  end
  return e
end
local px, py, pz = 0.0, 0.0, 0.0
for i = 1, 5 do
  local b = bodies[i]
  px = px + b[4] * b[7]; py = py + b[5] * b[7]; pz = pz + b[6] * b[7]
end
bodies[1][4] = -px / SOLAR; bodies[1][5] = -py / SOLAR; bodies[1][6] = -pz / SOLAR
print(string.format("%.9f", energy()))
for step = 1, 200000 do advance(0.01) end
print(string.format("%.9f", energy()))
