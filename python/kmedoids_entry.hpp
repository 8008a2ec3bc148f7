// What the k-medoids bodies share: the conversion of `dist` into its
// condensed or square form, the copy of the medoid or assignment vector,
// the loss as a Python number, the result tuples and the dedicated pool of
// the parallel forms. The checks come in the order the bodies call them:
// conversions, the square assertion, the copy of `meds`, the copy of `dist`
// with its length check.
#pragma once

#include <Python.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "api/matrix.hpp"
#include "api/pool.hpp"
#include "binding/args.hpp"
#include "binding/error.hpp"
#include "binding/interruptible.hpp"
#include "binding/numpy.hpp"
#include "binding/ref.hpp"
#include "kmedoids/arrayadapter.hpp"
#include "kmedoids/util.hpp"

namespace vesk::py::kmedoids_entry {

// Argument i as a NumPy array of exactly element type T and `ndim` dimensions.
template <class T>
ArrayView<T> array_argument(const Args& a, size_t i, int ndim) {
    return a.convert(i, [ndim](PyObject* o) { return borrow_array<T>(o, ndim); });
}

inline uint64_t u64_argument(const Args& a, size_t i) { return a.convert(i, to_u64); }

// The elements of a 1-D array read as one flat block, copied into `out`
// (sized by `make(length)`): a non-empty array must be aligned and
// contiguous.
// The copy goes in blocks of 4 MiB, each after a test for an interrupt
// (within a PollingCall, a poll); with a pool, the blocks run on it (a large
// `dist` is copied at the memory's pace rather than one core's).
template <class T, class Make>
auto copy_flat(const ArrayView<T>& v, Make&& make, ThreadPool* pool = nullptr) {
    const size_t n = v.length();
    auto out = make(n);
    if (n == 0) return out;
    if (!v.any_contiguous || !v.aligned) throw_not_contiguous();
    constexpr size_t block = (size_t{4} << 20) / sizeof(T);
    T* to = out.data();
    const T* from = static_cast<const T*>(static_cast<const void*>(v.bytes));
    auto copy_block = [&](size_t b) {
        throw_if_interrupted();
        const size_t begin = b * block;
        std::memcpy(to + begin, from + begin, std::min(block, n - begin) * sizeof(T));
    };
    const size_t blocks = (n + block - 1) / block;
    if (!pool || blocks == 1) {
        for (size_t b = 0; b < blocks; ++b) copy_block(b);
    } else {
        pool->run([&] { parallel_for_each(blocks, copy_block); });
    }
    return out;
}

inline std::vector<uint64_t> copy_vector(const ArrayView<uint64_t>& v) {
    return copy_flat(v, [](size_t n) { return std::vector<uint64_t>(n); });
}

// The condensed form of a 1-D `dist`, copied; its length must be N(N-1)/2.
template <class T>
kmedoids::CondensedDissimilarity<T> copy_condensed(const ArrayView<T>& v, ThreadPool* pool = nullptr) {
    // Gigabytes take seconds to copy: the copy polls for signals as the calls do.
    kmedoids::ValueBuffer<T> values =
        run_polling([&] { return copy_flat(v, [](size_t n) { return kmedoids::ValueBuffer<T>(n); }, pool); });
    size_t n = 0;
    if (!kmedoids::condensed_size(values.size(), n))
        throw_value_error("condensed distance vector length must be n*(n-1)/2 for some integer n");
    return kmedoids::CondensedDissimilarity<T>(std::move(values), n);
}

// The square form of a 2-D `dist`, read in place through its strides (a
// misaligned array is copied into `storage`); rows and columns must agree.
template <class T>
kmedoids::SquareDissimilarity<T> square_view(const ArrayView<T>& v, Matrix<T>& storage) {
    require_equal(v.view.rows, v.view.cols, "assertion `left == right` failed");
    return kmedoids::SquareDissimilarity<T>(v.aligned ? v.view : row_major(v, storage));
}

// The leading arguments of the condensed swap families: dist, meds, max_iter.
template <class T>
struct SwapArguments {
    ArrayView<T> dist;
    ArrayView<uint64_t> meds;
    uint64_t max_iter;

    explicit SwapArguments(const Args& a)
        : dist(array_argument<T>(a, 0, 1)), meds(array_argument<uint64_t>(a, 1, 1)), max_iter(u64_argument(a, 2)) {}
};

// The owned copies: `meds` first, then `dist` with its length check.
template <class T>
struct SwapInput {
    std::vector<uint64_t> meds;
    kmedoids::CondensedDissimilarity<T> dist;

    // With a pool (of a parallel form), `dist` is copied on it.
    explicit SwapInput(const SwapArguments<T>& args, ThreadPool* pool = nullptr)
        : meds(copy_vector(args.meds)), dist(copy_condensed(args.dist, pool)) {}
    std::span<uint64_t> medoids() { return meds; }
};

inline PyObject* f64_array(std::vector<double>&& values) {
    const auto n = static_cast<intptr_t>(values.size());
    return to_numpy(std::move(values), {n});
}

// float for the float loss, int for the integer one.
inline PyObject* loss_object(double loss) { return check_new(PyFloat_FromDouble(loss)); }
inline PyObject* loss_object(kmedoids::WrappingInt64 loss) { return check_new(PyLong_FromLongLong(loss.value)); }

inline PyObject* u64_array(std::vector<uint64_t>&& values) {
    const auto n = static_cast<intptr_t>(values.size());
    return to_numpy(std::move(values), {n});
}

inline PyObject* count_object(uint64_t n) { return check_new(PyLong_FromUnsignedLongLong(n)); }

// A new tuple that takes over the references, in order.
template <class... R>
PyObject* tuple_of(R&&... items) {
    Ref parts[] = {std::move(items)...};
    PyObject* tuple = check_new(PyTuple_New(sizeof...(items)));
    for (size_t i = 0; i < sizeof...(items); ++i) PyTuple_SET_ITEM(tuple, static_cast<Py_ssize_t>(i), parts[i].release());
    return tuple;
}

// (loss, labels, medoids, n_iter, n_swap).
template <class T>
PyObject* swap_result(kmedoids::SwapResult<T>&& r, std::vector<uint64_t>&& medoids) {
    return tuple_of(Ref(loss_object(r.loss)), Ref(u64_array(std::move(r.labels))), Ref(u64_array(std::move(medoids))),
                    Ref(count_object(r.n_iter)), Ref(count_object(r.n_swap)));
}

// The condensed swap families without further parameters (fasterpam,
// fastpam1, pam_swap, fastmsc, fastermsc, pammedsil_swap, pamsil_swap):
// (dist, meds, max_iter) to R5.
template <class T, auto Algorithm>
PyObject* condensed_swap(const Args& a) {
    const SwapArguments<T> args(a);
    SwapInput<T> in(args);
    auto r = run_polling([&] { return Algorithm(in.dist, in.medoids(), args.max_iter); });
    return swap_result(std::move(r), std::move(in.meds));
}

// A square `dist` viewed in place and a copied `meds` or `assi`, after the
// square assertion.
template <class T>
struct SquareInput {
    Matrix<T> storage;
    kmedoids::SquareDissimilarity<T> mat;
    std::vector<uint64_t> values;

    SquareInput(const ArrayView<T>& dist, const ArrayView<uint64_t>& vector)
        : mat(square_view(dist, storage)), values(copy_vector(vector)) {}
};

// The pool of a parallel form: n_cpu threads, 0 for the shared pool's
// default size, at most max_pool_threads.
inline std::unique_ptr<ThreadPool> dedicated_pool(uint64_t n_cpu) {
    const size_t threads = n_cpu == 0 ? configured_thread_count() : std::min<uint64_t>(n_cpu, max_pool_threads);
    return std::make_unique<ThreadPool>(threads);
}

}  // namespace vesk::py::kmedoids_entry

// The registrations of a family per element type: the float types, then
// int32, then int64 (catalogue order).
#define VESK_KMEDOIDS_FLOATS(family, body)                                             \
    VESK_FUNCTION(family##_f32, &vesk::py::kmedoids_entry::body<float>)                \
    VESK_FUNCTION(family##_f64, &vesk::py::kmedoids_entry::body<double>)
#define VESK_KMEDOIDS_FLOATS_I32(family, body)                                         \
    VESK_KMEDOIDS_FLOATS(family, body)                                                 \
    VESK_FUNCTION(family##_i32, &vesk::py::kmedoids_entry::body<int32_t>)
#define VESK_KMEDOIDS_TYPES(family, body)                                              \
    VESK_KMEDOIDS_FLOATS_I32(family, body)                                             \
    VESK_FUNCTION(family##_i64, &vesk::py::kmedoids_entry::body<int64_t>)
