#include "cluster/kmeans/nearest_centre.hpp"

#include "api/errors.hpp"

namespace vesk {

namespace {

template <class T, size_t Bytes> struct Register;
template <> struct Register<double, 32> { typedef double type __attribute__((vector_size(32))); };
template <> struct Register<float, 32> { typedef float type __attribute__((vector_size(32))); };
template <> struct Register<double, 64> { typedef double type __attribute__((vector_size(64))); };
template <> struct Register<float, 64> { typedef float type __attribute__((vector_size(64))); };

// Squared distances from x to the B blocks of centres starting at
// `packed`, one register per block.
template <class T, size_t Bytes, size_t B>
[[gnu::always_inline]] inline void block_distances(const T* packed, const T* x, size_t d,
                                                   typename Register<T, Bytes>::type (&s)[B]) {
    using V = typename Register<T, Bytes>::type;
    constexpr size_t W = Bytes / sizeof(T);
    const size_t stride = d * W;  // from one block to the next
    const size_t m = d & ~static_cast<size_t>(7);
    for (size_t b = 0; b < B; ++b) s[b] = V{};
    if (m > 0) {
        V lane[B][8] = {};
        for (size_t g = 0; g < m; g += 8)
#pragma GCC unroll 8
            for (size_t l = 0; l < 8; ++l) {
                const T xv = x[g + l];
#pragma GCC unroll 4
                for (size_t b = 0; b < B; ++b) {
                    V c;
                    __builtin_memcpy(&c, packed + b * stride + (g + l) * W, sizeof(V));
                    const V diff = c - xv;
                    lane[b][l] = lane[b][l] + diff * diff;
                }
            }
#pragma GCC unroll 4
        for (size_t b = 0; b < B; ++b) {
            s[b] = lane[b][0];
#pragma GCC unroll 8
            for (size_t l = 1; l < 8; ++l) s[b] = s[b] + lane[b][l];
        }
    }
    for (size_t j = m; j < d; ++j)
#pragma GCC unroll 4
        for (size_t b = 0; b < B; ++b) {
            V c;
            __builtin_memcpy(&c, packed + b * stride + j * W, sizeof(V));
            const V diff = c - x[j];
            s[b] = s[b] + diff * diff;
        }
}

// Entries from..to-1 of a block whose first centre is `base`, in index
// order with a strict less-than: the lowest index wins among equals and a
// NaN never wins.
template <class T, class V>
[[gnu::always_inline]] inline void take_best(const V& s, size_t base, size_t from, size_t to, T& best,
                                             uint64_t& label) {
    for (size_t c = from; c < to; ++c)
        if (s[c] < best) {
            best = s[c];
            label = base + c;
        }
}

template <class T, size_t Bytes, size_t B>
[[gnu::always_inline]] inline void search(const PackedCentres<T>& centres, const T* rows, size_t count,
                                          uint64_t* label, T* distance) {
    using V = typename Register<T, Bytes>::type;
    constexpr size_t W = Bytes / sizeof(T);
    const size_t d = centres.d;
    const size_t k = centres.k;
    const size_t blocks = (k + W - 1) / W;
    const T* packed = centres.values.data();
    for (size_t p = 0; p < count; ++p) {
        const T* x = rows + p * d;
        V first[1];
        block_distances<T, Bytes, 1>(packed, x, d, first);
        T best = first[0][0];
        uint64_t b = 0;
        take_best<T>(first[0], 0, 1, k < W ? k : W, best, b);
        size_t blk = 1;
        for (; blk + B <= blocks; blk += B) {
            V s[B];
            block_distances<T, Bytes, B>(packed + blk * d * W, x, d, s);
            for (size_t i = 0; i < B; ++i) {
                const size_t lo = (blk + i) * W;
                take_best<T>(s[i], lo, 0, k - lo < W ? k - lo : W, best, b);
            }
        }
        for (; blk < blocks; ++blk) {
            V s[1];
            block_distances<T, Bytes, 1>(packed + blk * d * W, x, d, s);
            const size_t lo = blk * W;
            take_best<T>(s[0], lo, 0, k - lo < W ? k - lo : W, best, b);
        }
        label[p] = b;
        distance[p] = best;
    }
}

template <class T>
__attribute__((target("avx512f"))) void search_avx512(const PackedCentres<T>& centres, const T* rows, size_t count,
                                                      uint64_t* label, T* distance) {
    search<T, 64, 2>(centres, rows, count, label, distance);
}

template <class T>
__attribute__((target("avx2"))) void search_avx2(const PackedCentres<T>& centres, const T* rows, size_t count,
                                                 uint64_t* label, T* distance) {
    search<T, 32, 1>(centres, rows, count, label, distance);
}

template <class T>
void search_generic(const PackedCentres<T>& centres, const T* rows, size_t count, uint64_t* label, T* distance) {
    search<T, 32, 1>(centres, rows, count, label, distance);
}

// Register width of the search this processor runs, in bytes.
size_t register_bytes() {
    static const size_t bytes = __builtin_cpu_supports("avx512f") ? 64 : 32;
    return bytes;
}

}  // namespace

template <class T>
PackedCentres<T> pack_centres(const Matrix<T>& centers) {
    PackedCentres<T> p;
    p.k = centers.rows;
    p.d = centers.cols;
    p.width = register_bytes() / sizeof(T);
    const size_t W = p.width;
    const size_t blocks = (p.k + W - 1) / W;
    p.values.assign(blocks * p.d * W, T(0));
    for (size_t c = 0; c < p.k; ++c)
        for (size_t j = 0; j < p.d; ++j) p.values[((c / W) * p.d + j) * W + c % W] = centers(c, j);
    return p;
}

template <class T>
void nearest_centres(const PackedCentres<T>& centres, const T* rows, size_t count, uint64_t* label, T* distance) {
    if (count > 0 && centres.k == 0) throw InternalFault("index out of bounds: the len is 0 but the index is 0");
    // Lane arithmetic is plain IEEE addition, subtraction and multiplication
    // in every instruction set, so all paths give the same values.
    if (centres.width * sizeof(T) == 64) search_avx512(centres, rows, count, label, distance);
    else if (__builtin_cpu_supports("avx2")) search_avx2(centres, rows, count, label, distance);
    else search_generic(centres, rows, count, label, distance);
}

template PackedCentres<float> pack_centres<float>(const Matrix<float>&);
template PackedCentres<double> pack_centres<double>(const Matrix<double>&);
template void nearest_centres<float>(const PackedCentres<float>&, const float*, size_t, uint64_t*, float*);
template void nearest_centres<double>(const PackedCentres<double>&, const double*, size_t, uint64_t*, double*);

}  // namespace vesk
