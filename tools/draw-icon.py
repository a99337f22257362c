#!/usr/bin/env python3
# Redraws the icons: desktop/packaging/icons/kestrova-{64,128,256}.png and the
# window icon desktop/assets/icon-64.rgba (raw RGBA). Run from desktop/packaging.
import struct, zlib, sys, math

def pixel(x, y, n):
    # coordinates in 0..1
    u, v = x / n, y / n
    # rounded square, corner radius 0.22
    r = 0.22
    dx = max(abs(u - 0.5) - (0.47 - r), 0)
    dy = max(abs(v - 0.5) - (0.47 - r), 0)
    inside_sq = dx * dx + dy * dy <= r * r and abs(u - 0.5) <= 0.47 and abs(v - 0.5) <= 0.47
    if not inside_sq:
        return (0, 0, 0, 0)
    # background gradient navy
    t = v
    bg = (int(22 + 20 * t), int(25 + 30 * t), int(61 + 40 * t))
    # pearl: circle centred slightly up
    cx, cy, pr = 0.5, 0.47, 0.25
    d = math.hypot(u - cx, v - cy)
    if d <= pr:
        # shading from top-left highlight
        hl = math.hypot(u - (cx - 0.09), v - (cy - 0.09)) / (pr * 1.6)
        k = max(0.0, 1.0 - hl)
        return (min(255, int(255 * (0.85 + 0.15 * k))), min(255, int(197 + 50 * k)), min(255, int(49 + 160 * k * k)), 255)
    # ring shadow under the pearl
    if abs(v - 0.80) < 0.035 and abs(u - 0.5) < 0.18:
        return (255, 197, 49, 255)
    return bg + (255,)

def render(n, ss=4):
    rows = []
    for y in range(n):
        row = bytearray()
        for x in range(n):
            acc = [0, 0, 0, 0]
            for sy in range(ss):
                for sx in range(ss):
                    p = pixel(x + (sx + 0.5) / ss, y + (sy + 0.5) / ss, n)
                    a = p[3]
                    acc[0] += p[0] * a; acc[1] += p[1] * a; acc[2] += p[2] * a; acc[3] += a
            a = acc[3]
            if a == 0:
                row += bytes(4)
            else:
                row += bytes([acc[0] // a, acc[1] // a, acc[2] // a, a // (ss * ss)])
        rows.append(bytes(row))
    return rows

def png(rows, n):
    raw = b''.join(b'\x00' + r for r in rows)
    def chunk(t, d):
        c = struct.pack('>I', len(d)) + t + d
        return c + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', n, n, 8, 6, 0, 0, 0))
            + chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))

for n in (64, 128, 256):
    rows = render(n)
    open(f'icons/kestrova-{n}.png', 'wb').write(png(rows, n))
    if n == 64:
        open('../assets/icon-64.rgba', 'wb').write(b''.join(rows))
