"""Makes the backup benchmarks' corpus (about 1 GB: 50,000 small files and
four large ones, the same bytes every time) in the folder given.

Usage: python3 bench/make_corpus.py FOLDER
"""
import os
import random
import sys

root = sys.argv[1]
rng = random.Random(1)
for i in range(50000):
    d = os.path.join(root, "d%d" % (i % 200), "e%d" % (i % 17))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "f%d" % i), "wb") as f:
        f.write(rng.randbytes(rng.randint(0, 16000)))
os.makedirs(os.path.join(root, "large"), exist_ok=True)
for i in range(4):
    with open(os.path.join(root, "large", "l%d" % i), "wb") as f:
        for _ in range(150):
            f.write(rng.randbytes(1 << 20))
