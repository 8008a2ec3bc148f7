"""A pure-Python PCG32 (PCG-XSH-RR 64/32) and the draws the k-means
initialisers make from it, used as the reference the native module is
checked against."""

import math

import numpy as np

MASK64 = (1 << 64) - 1
MULTIPLIER = 6364136223846793005


def _output(x):
    xorshifted = (((x >> 18) ^ x) >> 27) & 0xFFFFFFFF
    rot = x >> 59
    return ((xorshifted >> rot) | (xorshifted << ((32 - rot) & 31))) & 0xFFFFFFFF


class Pcg32:
    def __init__(self, state, increment):
        self.state = state
        self.increment = increment

    @classmethod
    def from_seed(cls, s):
        words = []
        for _ in range(4):
            s = (s * MULTIPLIER + 11634580027462260723) & MASK64
            words.append(_output(s))
        state0 = words[0] | (words[1] << 32)
        inc = (words[2] | (words[3] << 32)) | 1
        return cls(((state0 + inc) * MULTIPLIER + inc) & MASK64, inc)

    @classmethod
    def from_stream(cls, initstate, initseq):
        """The published reference seeding pcg32_srandom_r."""
        g = cls(0, ((initseq << 1) | 1) & MASK64)
        g.next_u32()
        g.state = (g.state + initstate) & MASK64
        g.next_u32()
        return g

    def next_u32(self):
        x = self.state
        self.state = (x * MULTIPLIER + self.increment) & MASK64
        return _output(x)

    def next_u64(self):
        lo = self.next_u32()
        return lo | (self.next_u32() << 32)

    def uniform_index(self, n):
        """Widening multiply; a second draw settles the carry of a low half
        close to overflow. 32-bit draws below 2^32, 64-bit ones above."""
        assert 0 < n < (1 << 64)
        bits, draw = (32, self.next_u32) if n < (1 << 32) else (64, self.next_u64)
        product = draw() * n
        hi, lo = product >> bits, product & ((1 << bits) - 1)
        if lo > (1 << bits) - n:
            if lo + ((draw() * n) >> bits) >= (1 << bits):
                hi += 1
        return hi

    def unit_float(self, dtype):
        if dtype == np.float32:
            return np.float32(self.next_u32() >> 8) * np.float32(2.0**-24)
        lo = self.next_u32()
        hi = self.next_u32()
        return np.float64(((lo | (hi << 32)) >> 11) * 2.0**-53)

    def sample_distinct(self, length, amount):
        """Floyd's method."""
        out = []
        for j in range(length - amount, length):
            t = self.uniform_index(j + 1)
            if t in out:
                out[out.index(t)] = j
            out.append(t)
        return out


def weighted_seeding(data, k, seed, geometric=False):
    """k-means++ / k-geometric++ seeding for data with at most 3 columns (the
    distances are then plain left-to-right sums), in the data's float type.
    Returns the centres, the nearest-centre labels and their squared
    distances."""
    dtype = data.dtype.type
    n, d = data.shape
    g = Pcg32.from_seed(seed)
    chosen = [g.uniform_index(n)]
    w = [dtype(math.inf)] * n
    labels = [0] * n
    best = [dtype(math.inf)] * n

    def sqdist(i, c):
        s = dtype(0)
        for j in range(d):
            diff = dtype(data[i, j] - data[c, j])
            s = dtype(s + diff * diff)
        return s

    for c in range(k):
        dist = [sqdist(i, chosen[c]) for i in range(n)]
        for i in range(n):
            if dist[i] < best[i]:
                best[i], labels[i] = dist[i], c
        if c == k - 1:
            break
        total = dtype(0)
        for i in range(n):
            if dist[i] < w[i]:
                w[i] = dist[i]
            total = dtype(total + (np.sqrt(w[i]) if geometric else w[i]))
        while True:
            r = dtype(total * g.unit_float(dtype))
            pick = None
            for i in range(n):
                r = dtype(r - (np.sqrt(w[i]) if geometric else w[i]))
                if r < 0:
                    pick = i
                    break
            if pick is not None:
                break
            total = dtype(total - r)
        chosen.append(pick)
    return data[chosen], np.array(labels), np.array(best, dtype=data.dtype)
