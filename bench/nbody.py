import math
PI = 3.141592653589793
SOLAR = 4 * PI * PI
DAYS = 365.24
data = [0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0, 4.84143144246472090e+00, -1.16032004402742839e+00, -1.03622044471123109e-01, 1.66007664274403694e-03, 7.69901118419740425e-03, -6.90460016972063023e-05, 9.54791938424326609e-04, 8.34336671824457987e+00, 4.12479856412430479e+00, -4.03523417114321381e-01, -2.76742510726862411e-03, 4.99852801234917238e-03, 2.30417297573763929e-05, 2.85885980666130812e-04, 1.28943695621391310e+01, -1.51111514016986312e+01, -2.23307578892655734e-01, 2.96460137564761618e-03, 2.37847173959480950e-03, -2.96589568540237556e-05, 4.36624404335156298e-05, 1.53796971148509165e+01, -2.59193146099879641e+01, 1.79258772950371181e-01, 2.68067772490389322e-03, 1.62824170038242295e-03, -9.51592254519715870e-05, 5.15138902046611451e-05]
bodies = []
for b in range(5):
    r = data[7 * b:7 * b + 7]
    bodies.append([r[0], r[1], r[2], r[3] * DAYS, r[4] * DAYS, r[5] * DAYS, r[6] * SOLAR])

def advance(dt):
    n = len(bodies)
    for i in range(n):
        a = bodies[i]
        for j in range(i + 1, n):
            b = bodies[j]
            dx = a[0] - b[0]; dy = a[1] - b[1]; dz = a[2] - b[2]
            d2 = dx * dx + dy * dy + dz * dz
            mag = dt / (d2 * math.sqrt(d2))
            mi = a[6] * mag; mj = b[6] * mag
            a[3] -= dx * mj; a[4] -= dy * mj; a[5] -= dz * mj
            b[3] += dx * mi; b[4] += dy * mi; b[5] += dz * mi
    for a in bodies:
        a[0] += dt * a[3]; a[1] += dt * a[4]; a[2] += dt * a[5]

def energy():
    e = 0.0
    n = len(bodies)
    for i in range(n):
        a = bodies[i]
        e += 0.5 * a[6] * (a[3] * a[3] + a[4] * a[4] + a[5] * a[5])
        for j in range(i + 1, n):
            b = bodies[j]
            dx = a[0] - b[0]; dy = a[1] - b[1]; dz = a[2] - b[2]
            e -= a[6] * b[6] / math.sqrt(dx * dx + dy * dy + dz * dz)
    return e

px = sum(b[3] * b[6] for b in bodies)
py = sum(b[4] * b[6] for b in bodies)
pz = sum(b[5] * b[6] for b in bodies)
bodies[0][3] = -px / SOLAR; bodies[0][4] = -py / SOLAR; bodies[0][5] = -pz / SOLAR
print(round(energy(), 9))
for step in range(200000):
    advance(0.01)
print(round(energy(), 9))
