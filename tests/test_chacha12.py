"""The ChaCha12 generator: the block function against published ChaCha
vectors, the seed expansion it shares with PCG32, and every draw made from
it against the pure-Python reference."""

import pytest
from chacha12_ref import ChaCha12, chacha_block, seed_words
from pcg32_ref import Pcg32

from revuvu import _vesk_testing as t

ZERO_KEY = bytes(32)


@pytest.mark.parametrize("key,counter,stream,rounds,expected", [
    # ChaCha20, all-zero key and nonce, blocks 0 and 1.
    (ZERO_KEY, 0, 0, 20,
     "76b8e0ada0f13d90405d6ae55386bd28bdd219b8a08ded1aa836efcc8b770dc7"
     "da41597c5157488d7724e03fb8d84a376a43b8f41518a11cc387b669b2ee6586"),
    (ZERO_KEY, 1, 0, 20,
     "9f07e7be5551387a98ba977c732d080dcb0f29a048e3656912c6533e32ee7aed"
     "29b721769ce64e43d57133b074d839d531ed1f28510afb45ace10a1f4b794d6f"),
    # ChaCha20 with key 00..1f, block counter 1 and nonce 00000009 0000004a
    # 00000000 in the 96-bit layout: the same state words as counter
    # 1 + 0x09000000 << 32 and stream 0x4a000000 here.
    (bytes(range(32)), 1 | (0x09000000 << 32), 0x4A000000, 20,
     "10f1e7e4d13b5915500fdd1fa32071c4c7d1f4c733c068030422aa9ac3d46c4e"
     "d2826446079faa0914c2d705d98b02a2b5129cd1de164eb9cbd083e8a2503c4e"),
    # ChaCha12, all-zero key and nonce, the first block.
    (ZERO_KEY, 0, 0, 12,
     "9bf49a6a0755f953811fce125f2683d50429c3bb49e074147e0089a52eae155f"
     "0564f879d27ae3c02ce82834acfa8c793a629f2ca0de6919610be82f411326be"),
])
def test_block_function_matches_published_vectors(key, counter, stream, rounds, expected):
    assert t.chacha_block(key, counter, stream, rounds).hex() == expected


def test_reference_block_matches_native():
    key = bytes(range(100, 132))
    words = [int.from_bytes(key[4 * i:4 * i + 4], "little") for i in range(8)]
    expected = b"".join(w.to_bytes(4, "little") for w in chacha_block(words, 2**33 + 5, 7, 12))
    assert t.chacha_block(key, 2**33 + 5, 7, 12) == expected


@pytest.mark.parametrize("seed", [0, 1, 12345, 2**64 - 1])
def test_seed_expansion_is_shared_with_pcg32(seed):
    words = t.seed_words(seed, 8)
    assert words == seed_words(seed, 8)
    assert t.seed_words(seed, 4) == words[:4]
    # PCG32 is keyed by the first four words.
    g = Pcg32.from_seed(seed)
    assert t.pcg32_state(seed) == (g.state, g.increment)




def reference_draws(seed, kind, count, bound=None):
    g = ChaCha12(seed)
    if kind == "u32":
        draws = [g.next_u32() for _ in range(count)]
    elif kind in ("u64", "u64_after_u32"):
        if kind != "u64":
            g.next_u32()
        draws = [g.next_u64() for _ in range(count)]
    elif kind == "f53":
        draws = [g.fraction53() for _ in range(count)]
    elif kind == "f52":
        draws = [g.fraction52() for _ in range(count)]
    elif kind == "index":
        draws = [g.uniform_index(bound) for _ in range(count)]
    elif kind == "distinct":
        draws = g.sample_distinct(bound, count)
    else:
        draws = g.shuffle(list(range(count)))
    return draws, g.next_u32()


@pytest.mark.parametrize("kind,count,bound", [
    ("u32", 37, None),
    ("u64", 17, None),
    ("u64_after_u32", 17, None),  # values 8 and 16 take one word of each block
    ("f53", 20, None),
    ("f52", 20, None),
    ("index", 200, 1),
    ("index", 200, 7),
    ("index", 200, 2**32 - 1),  # the largest 32-bit bound, second draws common
    ("index", 100, 2**32),  # the smallest 64-bit bound
    ("index", 100, 2**63 + 12345),
    ("distinct", 50, 50),  # a permutation, as the k-medoids visiting order
    ("distinct", 10, 1000),
    ("shuffle", 0, None),
    ("shuffle", 1, None),
    ("shuffle", 2, None),
    ("shuffle", 13, None),  # chunks of 11 positions, then the next ones
    ("shuffle", 3000, None),
])
@pytest.mark.parametrize("seed", [0, 2**64 - 1])
def test_draws_match_reference(seed, kind, count, bound):
    assert t.chacha12_draws(seed, kind, count, bound) == reference_draws(seed, kind, count, bound)


def test_fractions_lie_in_unit_interval_on_their_grid():
    draws53, _ = t.chacha12_draws(5, "f53", 2000)
    draws52, _ = t.chacha12_draws(5, "f52", 2000)
    assert all(0.0 <= v < 1.0 and (v * 2**53).is_integer() for v in draws53)
    assert all(0.0 <= v < 1.0 and (v * 2**52).is_integer() for v in draws52)


def test_shuffle_first_chunk_digits():
    # Positions 1..11 share one draw below 2 * 3 * ... * 12 = 479001600.
    g = ChaCha12(11)
    x = g.uniform_index(479001600)
    expected = list(range(12))
    for i in range(1, 12):
        j = x if i == 11 else x % (i + 1)
        x //= i + 1
        expected[i], expected[j] = expected[j], expected[i]
    assert t.chacha12_draws(11, "shuffle", 12)[0] == expected


def test_empty_range_is_a_fault():
    with pytest.raises(BaseException, match="cannot sample empty range"):
        t.chacha12_draws(0, "index", 1, 0)
