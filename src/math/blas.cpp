#include "math/blas.hpp"

#include <dlfcn.h>

#include <mutex>
#include <string>

#include "api/errors.hpp"

namespace vesk::blas {

namespace {

constexpr const char* library_names[] = {"libopenblas.so.0", "libopenblas.so"};

// Opens the library as it is. The process environment is left alone: the
// load runs on a worker thread while other threads of the process may read
// the environment, and changing it under them (setenv can move the
// environment array) is not safe.
void* open_library(std::string& why) {
    void* handle = nullptr;
    for (const char* name : library_names) {
        handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
        if (handle) break;
        const char* error = dlerror();
        why = error ? error : name;
    }
    return handle;
}

template <class F>
bool find(void* handle, const char* name, F& out) {
    out = reinterpret_cast<F>(dlsym(handle, name));
    return out != nullptr;
}

// Whoever sets the thread count of every OpenBLAS in the process
// (threadpoolctl's threadpool_limits) sets ours too. Our calls run inside
// the tasks of our pool and must stay on their thread, so the count goes
// back to one before each of them.
void (*set_threads)(int) = nullptr;
int (*get_threads)() = nullptr;

void keep_single_threaded() {
    if (set_threads && get_threads && get_threads() != 1) set_threads(1);
}

// The library, opened once and never closed; null with `why` filled when it
// cannot be opened.
void* library(std::string& why) {
    static std::once_flag once;
    static void* handle = nullptr;
    static std::string failure;
    std::call_once(once, [] {
        handle = open_library(failure);
        if (handle && find(handle, "openblas_set_num_threads", set_threads)) set_threads(1);
        if (handle) find(handle, "openblas_get_num_threads", get_threads);
    });
    why = failure;
    return handle;
}

// The table `fill` finds in the library, filled once; the ComputeError
// saying why on every call when the library or one of its functions is
// missing.
template <class Table, class Fill>
const Table& load_once(Fill fill) {
    static std::once_flag once;
    static Table loaded;
    static std::string failure;
    std::call_once(once, [&] {
        std::string why;
        void* handle = library(why);
        if (!handle) failure = "OpenBLAS could not be loaded: " + why;
        else if (const char* missing = fill(handle, loaded)) failure = std::string("OpenBLAS could not be loaded: ") + missing;
    });
    if (!failure.empty()) throw ComputeError(failure);
    keep_single_threaded();
    return loaded;
}

}  // namespace

const Functions& functions() {
    return load_once<Functions>([](void* handle, Functions& f) -> const char* {
        const bool ok = find(handle, "cblas_sgemm", f.sgemm) && find(handle, "cblas_dgemm", f.dgemm) &&
                        find(handle, "cblas_sdot", f.sdot) && find(handle, "cblas_ddot", f.ddot);
        return ok ? nullptr : "a CBLAS function is missing";
    });
}

const Lapack& lapack() {
    return load_once<Lapack>([](void* handle, Lapack& f) -> const char* {
        const bool ok =
            find(handle, "spotrf_", f.spotrf) && find(handle, "dpotrf_", f.dpotrf) && find(handle, "dsyev_", f.dsyev);
        return ok ? nullptr : "the LAPACK function spotrf_, dpotrf_ or dsyev_ is missing";
    });
}

}  // namespace vesk::blas
