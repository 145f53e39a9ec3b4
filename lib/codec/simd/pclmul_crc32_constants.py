# x^k mod P for the CRC-32 polynomial, bit-reflected, and a model of the
# folding/Barrett path to check the constants against a bitwise CRC.
import random, zlib
P = 0x104C11DB7
def xmod(k):
    r = 1
    for _ in range(k):
        r <<= 1
        if r & (1 << 32): r ^= P
    return r
def refl(v, n): return int(bin(v)[2:].zfill(n)[::-1], 2)
def clmul(a, b):
    r = 0
    for i in range(64):
        if (b >> i) & 1: r ^= a << i
    return r
def mu():
    # floor(x^64 / P)
    num, q = 1 << 64, 0
    for s in range(32, -1, -1):
        if num & (1 << (32 + s)):
            q |= 1 << s; num ^= P << s
    return q
K = {e: refl(xmod(e), 32) for e in (543, 479, 159, 95, 63)}
for e, v in K.items(): print(f"x^{e} mod P reflected: 0x{v:08x}")
MU = refl(mu(), 33); P33 = refl(P, 33)
print(f"mu reflected 0x{MU:09x}  P reflected 0x{P33:09x}")
M64 = (1 << 64) - 1
def fold(acc, blk, kh, kl):
    return clmul(acc & M64, kh) ^ clmul(acc >> 64, kl) ^ blk
def model(c, data):
    blocks = [int.from_bytes(data[i:i+16], 'little') for i in range(0, len(data), 16)]
    x = [blocks[i] for i in range(4)]
    x[0] ^= c
    i = 4
    while i + 4 <= len(blocks):
        x = [fold(x[j], blocks[i + j], K[543], K[479]) for j in range(4)]
        i += 4
    acc = x[0]
    for j in range(1, 4): acc = fold(acc, x[j], K[159], K[95])
    while i < len(blocks):
        acc = fold(acc, blocks[i], K[159], K[95]); i += 1
    r1 = clmul(acc & M64, K[95]) ^ (acc >> 64)
    r2 = clmul((r1 << 32) & M64, K[63]) ^ r1
    u = (r2 >> 32) & M64
    q = clmul(u & 0xFFFFFFFF, MU) & 0xFFFFFFFF
    return ((u ^ clmul(q, P33)) >> 32) & 0xFFFFFFFF
for n in (64, 80, 128, 256, 1024):
    d = bytes(random.randrange(256) for _ in range(n)); c0 = random.getrandbits(32)
    want = zlib.crc32(d, c0)
    got = model(~c0 & 0xFFFFFFFF, d) ^ 0xFFFFFFFF
    print(n, hex(want), hex(got), want == got)
