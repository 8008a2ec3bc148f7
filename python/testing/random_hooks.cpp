// Hooks for the tests of the ChaCha12 generator: the block function, the
// seed expansion and the draws made from a seeded generator.
#include <Python.h>

#include <cstring>
#include <numeric>
#include <span>
#include <string>
#include <vector>

#include "binding/args.hpp"
#include "binding/error.hpp"
#include "binding/ref.hpp"
#include "random/chacha12.hpp"
#include "random/draws.hpp"
#include "random/seed_expansion.hpp"
#include "testing/hooks.hpp"

namespace {

using vesk::py::Args;
using vesk::py::check_new;
using vesk::py::Ref;

using vesk::testing::int_list;

// chacha_block(key, counter, stream, rounds): the 64 keystream bytes of one
// block for a 32-byte key.
PyObject* chacha_block(const Args& a) {
    char* key_bytes = nullptr;
    Py_ssize_t key_length = 0;
    if (PyBytes_AsStringAndSize(a[0], &key_bytes, &key_length) < 0) throw vesk::py::PyError::fetch();
    if (key_length != 32) vesk::py::throw_value_error("the key has 32 bytes");
    vesk::ChaChaKey key;
    std::memcpy(key.data(), key_bytes, 32);  // little-endian words
    const vesk::ChaChaBlock block = vesk::chacha_block(key, a.convert(1, vesk::py::to_u64),
                                                       a.convert(2, vesk::py::to_u64),
                                                       static_cast<int>(a.convert(3, vesk::py::to_u64)));
    return check_new(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(block.data()), 64));
}

// seed_words(seed, count): the first `count` words (4 or 8) of the seed
// expansion.
PyObject* seed_words(const Args& a) {
    const uint64_t seed = a.convert(0, vesk::py::to_u64);
    const uint64_t count = a.convert(1, vesk::py::to_u64);
    std::vector<uint64_t> words;
    if (count == 4) {
        for (uint32_t w : vesk::expand_seed<4>(seed)) words.push_back(w);
    } else if (count == 8) {
        for (uint32_t w : vesk::expand_seed<8>(seed)) words.push_back(w);
    } else {
        vesk::py::throw_value_error("4 or 8 words");
    }
    return int_list(words);
}

// chacha12_draws(seed, kind, count, bound=None): `count` draws of one kind
// from the seeded ChaCha12: "u32", "u64" ("u64_after_u32": one word
// skipped first), "f53" / "f52" (fraction53,
// fraction52), "index" (uniform_index below bound), "distinct" (one sample
// of `count` out of `bound`) or "shuffle" (range(count) shuffled). Returns
// (draws, the next word after them).
PyObject* chacha12_draws(const Args& a) {
    vesk::ChaCha12 g = vesk::ChaCha12::from_seed(a.convert(0, vesk::py::to_u64));
    const std::string kind = a.convert(1, vesk::py::to_str);
    const uint64_t count = a.convert(2, vesk::py::to_u64);
    const uint64_t bound = a.given(3) ? a.convert(3, vesk::py::to_u64) : 0;
    Ref draws;
    if (kind == "f53" || kind == "f52") {
        draws = Ref(check_new(PyList_New(static_cast<Py_ssize_t>(count))));
        for (uint64_t i = 0; i < count; ++i) {
            const double v = kind == "f53" ? vesk::fraction53(g) : vesk::fraction52(g);
            PyList_SET_ITEM(draws.get(), static_cast<Py_ssize_t>(i), check_new(PyFloat_FromDouble(v)));
        }
    } else {
        std::vector<uint64_t> values;
        if (kind == "u32") {
            for (uint64_t i = 0; i < count; ++i) values.push_back(g.next_u32());
        } else if (kind == "u64" || kind == "u64_after_u32") {
            if (kind != "u64") g.next_u32();  // the values then straddle block ends
            for (uint64_t i = 0; i < count; ++i) values.push_back(g.next_u64());
        } else if (kind == "index") {
            for (uint64_t i = 0; i < count; ++i) values.push_back(vesk::uniform_index(g, bound));
        } else if (kind == "distinct") {
            for (size_t v : vesk::sample_distinct_indices(g, bound, count)) values.push_back(v);
        } else if (kind == "shuffle") {
            values.resize(count);
            std::iota(values.begin(), values.end(), uint64_t{0});
            vesk::shuffle(g, std::span<uint64_t>(values));
        } else {
            vesk::py::throw_value_error("unknown draw kind");
        }
        draws = Ref(int_list(values));
    }
    return check_new(Py_BuildValue("(OK)", draws.get(), static_cast<unsigned long long>(g.next_u32())));
}

}  // namespace

VESK_TESTING_FUNCTION(chacha_block, "key, counter, stream, rounds")
VESK_TESTING_FUNCTION(seed_words, "seed, count")
VESK_TESTING_FUNCTION(chacha12_draws, "seed, kind, count, bound=None")
