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

}  // namespace

const Functions& functions() {
    static std::once_flag once;
    static Functions loaded;
    static std::string failure;
    std::call_once(once, [] {
        std::string why;
        void* handle = open_library(why);
        if (!handle) {
            failure = "OpenBLAS could not be loaded: " + why;
            return;
        }
        if (find(handle, "openblas_set_num_threads", set_threads)) set_threads(1);
        find(handle, "openblas_get_num_threads", get_threads);
        if (!find(handle, "cblas_sgemm", loaded.sgemm) || !find(handle, "cblas_dgemm", loaded.dgemm) ||
            !find(handle, "cblas_sdot", loaded.sdot) || !find(handle, "cblas_ddot", loaded.ddot))
            failure = "OpenBLAS could not be loaded: a CBLAS function is missing";
    });
    if (!failure.empty()) throw ComputeError(failure);
    keep_single_threaded();
    return loaded;
}

}  // namespace vesk::blas
