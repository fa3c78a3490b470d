"""Makes the corpora of bench/corpora.sh, the same bytes every time.

  big FOLDER [MIB]   four files of MIB MiB each (default 1024): two text-like,
                     which zstd -1 shrinks to about a third, and two random;
  small FOLDER [N]   N files (default 200,000) of 1 to 16 KiB, random bytes,
                     in 200 folders of 40 subfolders.

Text-like files are slices of one pool of words and numbers, each 4 KiB
stamped with its own number so that no two chunks of the corpus are alike
(a repeated chunk would be stored once and flatter the figures).

Usage: python3 bench/make_corpora.py big|small FOLDER [SIZE]
"""
import os
import random
import sys

MIB = 1 << 20
WORDS = [b"error", b"request", b"user", b"value", b"return", b"const", b"static",
         b"include", b"the", b"for", b"while", b"index", b"buffer", b"size", b"path",
         b"folder", b"\n", b"    ", b"= ", b"();"]


def text_pool(rng, size):
    out = bytearray()
    while len(out) < size:
        out += rng.choice(WORDS)
        out += b" %d " % rng.randrange(100000)
    return bytes(out[:size])


def write_text(path, rng, pool, mib):
    stamp = 0
    with open(path, "wb") as f:
        for _ in range(mib):
            start = rng.randrange(len(pool) - MIB)
            block = bytearray(pool[start:start + MIB])
            for at in range(0, MIB, 4096):
                block[at:at + 12] = b"%012d" % stamp
                stamp += 1
            f.write(block)


def write_random(path, rng, mib):
    with open(path, "wb") as f:
        for _ in range(mib):
            f.write(rng.randbytes(MIB))


def big(root, mib):
    rng = random.Random(41)
    os.makedirs(root, exist_ok=True)
    pool = text_pool(rng, 16 * MIB)
    for i in range(2):
        write_text(os.path.join(root, "text%d.log" % i), rng, pool, mib)
    for i in range(2):
        write_random(os.path.join(root, "random%d.bin" % i), rng, mib)


def small(root, n):
    rng = random.Random(42)
    for i in range(n):
        d = os.path.join(root, "d%03d" % (i % 200), "e%02d" % (i // 200 % 40))
        if i < 8000:
            os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, "f%06d" % i), "wb") as f:
            f.write(rng.randbytes(rng.randint(1024, 16384)))


if __name__ == "__main__":
    kind, root = sys.argv[1], sys.argv[2]
    size = int(sys.argv[3]) if len(sys.argv) > 3 else None
    if kind == "big":
        big(root, size or 1024)
    elif kind == "small":
        small(root, size or 200000)
    else:
        sys.exit("usage: make_corpora.py big|small FOLDER [SIZE]")
