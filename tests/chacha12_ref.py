"""A pure-Python ChaCha12 generator keyed by the standard seed expansion,
and the draws made from it, used as the reference the native module is
checked against."""

from pcg32_ref import MASK64, MULTIPLIER, Pcg32, _output

MASK32 = 0xFFFFFFFF


def seed_words(seed, count):
    words = []
    for _ in range(count):
        seed = (seed * MULTIPLIER + 11634580027462260723) & MASK64
        words.append(_output(seed))
    return words


def _rotl(x, r):
    return ((x << r) | (x >> (32 - r))) & MASK32


def chacha_block(key_words, counter, stream, rounds):
    """One block as 16 words: constants, key, 64-bit counter, 64-bit stream."""
    state = [0x61707865, 0x3320646E, 0x79622D32, 0x6B206574, *key_words,
             counter & MASK32, counter >> 32, stream & MASK32, stream >> 32]
    x = list(state)

    def qr(a, b, c, d):
        x[a] = (x[a] + x[b]) & MASK32; x[d] = _rotl(x[d] ^ x[a], 16)
        x[c] = (x[c] + x[d]) & MASK32; x[b] = _rotl(x[b] ^ x[c], 12)
        x[a] = (x[a] + x[b]) & MASK32; x[d] = _rotl(x[d] ^ x[a], 8)
        x[c] = (x[c] + x[d]) & MASK32; x[b] = _rotl(x[b] ^ x[c], 7)

    for _ in range(rounds // 2):
        qr(0, 4, 8, 12); qr(1, 5, 9, 13); qr(2, 6, 10, 14); qr(3, 7, 11, 15)
        qr(0, 5, 10, 15); qr(1, 6, 11, 12); qr(2, 7, 8, 13); qr(3, 4, 9, 14)
    return [(a + b) & MASK32 for a, b in zip(x, state)]


class ChaCha12:
    def __init__(self, seed):
        self.key = seed_words(seed, 8)
        self.counter = 0
        self.words = []

    def next_u32(self):
        if not self.words:
            self.words = chacha_block(self.key, self.counter, 0, 12)
            self.counter += 1
        return self.words.pop(0)

    def next_u64(self):
        lo = self.next_u32()
        return lo | (self.next_u32() << 32)

    uniform_index = Pcg32.uniform_index
    sample_distinct = Pcg32.sample_distinct

    def fraction53(self):
        return (self.next_u64() >> 11) * 2.0**-53

    def fraction52(self):
        return (self.next_u64() >> 12) * 2.0**-52

    def shuffle(self, items):
        """Forward Fisher-Yates; j for positions i >= 1 comes in chunks of
        mixed-radix digits of one draw below b (b + 1) ... (b + c - 1)."""
        chunk, pending = 0, 0
        for i in range(1, len(items)):
            if pending == 0:
                product, pending = i + 1, 1
                while product * (i + 1 + pending) <= MASK32:
                    product *= i + 1 + pending
                    pending += 1
                chunk = self.uniform_index(product)
            pending -= 1
            if pending == 0:
                j = chunk
            else:
                j, chunk = chunk % (i + 1), chunk // (i + 1)
            items[i], items[j] = items[j], items[i]
        return items
