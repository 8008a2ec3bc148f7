// Hooks for the tests of the thread pool and the chunked maps.
#include <Python.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "api/parallel.hpp"
#include "api/pool.hpp"
#include "binding/args.hpp"
#include "binding/error.hpp"
#include "binding/interruptible.hpp"
#include "binding/numpy.hpp"
#include "binding/ref.hpp"
#include "testing/hooks.hpp"

namespace {

using vesk::py::Args;
using vesk::py::check_new;
using vesk::py::Ref;



// What one chunk saw: its index and the runs it got, as offsets into the
// arrays.
struct ChunkSeen {
    size_t index = 0, begin = 0, end = 0, second_begin = 0, second_end = 0;
};

// chunk_probe(n, threads=None, width=None, second_length=None): runs a chunked
// map over n points (and, with a width, over a second array of
// second_length entries, n * width by default) and returns (thread count,
// number of calls of the chunk function, [(index, begin, end[, second_begin,
// second_end]) in result order]). Earlier chunks take longer, so that they
// end last.
PyObject* chunk_probe(const Args& a) {
    const size_t n = a.convert(0, vesk::py::to_u64);
    const std::optional<size_t> threads = vesk::testing::threads_argument(a, 1);
    const bool paired = a.given(2);
    const size_t width = paired ? a.convert(2, vesk::py::to_u64) : 0;
    const size_t second_length = a.given(3) ? a.convert(3, vesk::py::to_u64) : n * width;

    std::vector<int> points(n);
    std::vector<int> second(second_length);
    std::atomic<size_t> calls{0};
    size_t pool_threads = 0;
    std::vector<ChunkSeen> seen;
    auto delay = [&](size_t c) {
        calls.fetch_add(1, std::memory_order_relaxed);
        const size_t later = pool_threads > c ? pool_threads - c : 0;
        std::this_thread::sleep_for(std::chrono::microseconds(200 * later));
    };
    vesk::testing::on_pool(threads, [&] {
        pool_threads = vesk::current_pool().threads();
        if (!paired) {
            seen = vesk::par_point_chunk_map(std::span<int>(points), [&](size_t c, std::span<int> run) {
                delay(c);
                const size_t begin = static_cast<size_t>(run.data() - points.data());
                return ChunkSeen{c, begin, begin + run.size(), 0, 0};
            });
        } else {
            seen = vesk::par_chunk_map(std::span<int>(points), std::span<int>(second), width,
                                       [&](size_t c, std::span<int> run, std::span<int> run2) {
                                           delay(c);
                                           const size_t begin = static_cast<size_t>(run.data() - points.data());
                                           const size_t begin2 = static_cast<size_t>(run2.data() - second.data());
                                           return ChunkSeen{c, begin, begin + run.size(), begin2, begin2 + run2.size()};
                                       });
        }
    });

    Ref list(check_new(PyList_New(static_cast<Py_ssize_t>(seen.size()))));
    for (size_t i = 0; i < seen.size(); ++i) {
        const ChunkSeen& s = seen[i];
        PyObject* item = paired ? Py_BuildValue("(nnnnn)", s.index, s.begin, s.end, s.second_begin, s.second_end)
                                : Py_BuildValue("(nnn)", s.index, s.begin, s.end);
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), check_new(item));
    }
    return check_new(Py_BuildValue("(nnO)", pool_threads, calls.load(), list.get()));
}

// parallel_sum(values, threads=None): (sum through a chunked map on the
// worker thread with the partial sums added in chunk order, the same sum
// computed chunk by chunk on the calling thread).
PyObject* parallel_sum(const Args& a) {
    vesk::py::ArrayView<double> array = a.convert(0, [](PyObject* o) { return vesk::py::borrow_array<double>(o, 1); });
    if (!array.c_contiguous) vesk::py::throw_not_contiguous();
    const std::optional<size_t> threads = vesk::testing::threads_argument(a, 1);
    std::span<const double> values(array.view.data, array.length());

    double parallel = 0, serial = 0;
    parallel = vesk::py::run_interruptible([&] {
        double total = 0;
        vesk::testing::on_pool(threads, [&] {
            std::vector<double> partial =
                vesk::par_point_chunk_map(values, [](size_t, std::span<const double> run) {
                    double s = 0;
                    for (double v : run) s += v;
                    return s;
                });
            for (double s : partial) total += s;
        });
        return total;
    });
    vesk::testing::on_pool(threads, [&] {
        const size_t n = values.size();
        const size_t chunk = vesk::chunk_size_for(n, vesk::current_pool().threads());
        for (size_t lo = 0; lo < n; lo += chunk) {
            double s = 0;
            for (size_t i = lo; i < std::min(n, lo + chunk); ++i) s += values[i];
            serial += s;
        }
    });
    return check_new(Py_BuildValue("(dd)", parallel, serial));
}

// thread_count(threads=None): the thread count of the pool that loops use.
PyObject* thread_count(const Args& a) {
    size_t count = 0;
    vesk::testing::on_pool(vesk::testing::threads_argument(a, 0), [&] { count = vesk::current_pool().threads(); });
    return check_new(PyLong_FromSize_t(count));
}

}  // namespace

VESK_TESTING_FUNCTION(chunk_probe, "n, threads=None, width=None, second_length=None")
VESK_TESTING_FUNCTION(parallel_sum, "values, threads=None")
VESK_TESTING_FUNCTION(thread_count, "threads=None")
