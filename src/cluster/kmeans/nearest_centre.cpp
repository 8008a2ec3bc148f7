#include "cluster/kmeans/nearest_centre.hpp"

#include "api/errors.hpp"

namespace vesk {

namespace {

template <class T> struct Register;
template <> struct Register<double> { typedef double type __attribute__((vector_size(32))); };
template <> struct Register<float> { typedef float type __attribute__((vector_size(32))); };

template <class T>
[[gnu::always_inline]] inline void search(const PackedCentres<T>& centres, const T* rows, size_t count,
                                          uint64_t* label, T* distance) {
    using V = typename Register<T>::type;
    constexpr size_t W = PackedCentres<T>::width;
    const size_t d = centres.d;
    const size_t k = centres.k;
    const size_t blocks = (k + W - 1) / W;
    const size_t m = d & ~static_cast<size_t>(7);
    for (size_t p = 0; p < count; ++p) {
        const T* x = rows + p * d;
        T best = T(0);
        uint64_t b = 0;
        for (size_t blk = 0; blk < blocks; ++blk) {
            const T* packed = centres.values.data() + blk * d * W;
            V s = {};
            if (m > 0) {
                V lane[8] = {};
                for (size_t g = 0; g < m; g += 8)
#pragma GCC unroll 8
                    for (size_t l = 0; l < 8; ++l) {
                        V c;
                        __builtin_memcpy(&c, packed + (g + l) * W, sizeof(V));
                        const V diff = c - x[g + l];
                        lane[l] = lane[l] + diff * diff;
                    }
                s = lane[0];
#pragma GCC unroll 8
                for (size_t l = 1; l < 8; ++l) s = s + lane[l];
            }
            for (size_t j = m; j < d; ++j) {
                V c;
                __builtin_memcpy(&c, packed + j * W, sizeof(V));
                const V diff = c - x[j];
                s = s + diff * diff;
            }
            const size_t first = blk * W;
            const size_t last = k - first < W ? k - first : W;
            size_t c = 0;
            if (blk == 0) {
                best = s[0];
                c = 1;
            }
            for (; c < last; ++c)
                if (s[c] < best) {
                    best = s[c];
                    b = first + c;
                }
        }
        label[p] = b;
        distance[p] = best;
    }
}

template <class T>
__attribute__((target("avx2"))) void search_avx2(const PackedCentres<T>& centres, const T* rows, size_t count,
                                                 uint64_t* label, T* distance) {
    search(centres, rows, count, label, distance);
}

template <class T>
void search_generic(const PackedCentres<T>& centres, const T* rows, size_t count, uint64_t* label, T* distance) {
    search(centres, rows, count, label, distance);
}

const bool has_avx2 = __builtin_cpu_supports("avx2");

}  // namespace

template <class T>
PackedCentres<T> pack_centres(const Matrix<T>& centers) {
    constexpr size_t W = PackedCentres<T>::width;
    PackedCentres<T> p;
    p.k = centers.rows;
    p.d = centers.cols;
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
    // in either instruction set, so both give the same values.
    if (has_avx2) search_avx2(centres, rows, count, label, distance);
    else search_generic(centres, rows, count, label, distance);
}

template PackedCentres<float> pack_centres<float>(const Matrix<float>&);
template PackedCentres<double> pack_centres<double>(const Matrix<double>&);
template void nearest_centres<float>(const PackedCentres<float>&, const float*, size_t, uint64_t*, float*);
template void nearest_centres<double>(const PackedCentres<double>&, const double*, size_t, uint64_t*, double*);

}  // namespace vesk
