#include "math/blas.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

#include "api/errors.hpp"

namespace vesk::blas {

namespace {

constexpr const char* library_names[] = {"libopenblas.so.0", "libopenblas.so"};
constexpr const char* thread_setting = "OPENBLAS_NUM_THREADS";

// Opens the library with its thread count set to one for the length of the
// load (OpenBLAS reads it while it starts), then restores the setting.
void* open_single_threaded(std::string& why) {
    const char* previous = std::getenv(thread_setting);
    const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
    setenv(thread_setting, "1", 1);
    void* handle = nullptr;
    for (const char* name : library_names) {
        handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
        if (handle) break;
        const char* error = dlerror();
        why = error ? error : name;
    }
    if (saved) setenv(thread_setting, saved->c_str(), 1);
    else unsetenv(thread_setting);
    return handle;
}

template <class F>
bool find(void* handle, const char* name, F& out) {
    out = reinterpret_cast<F>(dlsym(handle, name));
    return out != nullptr;
}

}  // namespace

const Functions& functions() {
    static std::once_flag once;
    static Functions loaded;
    static std::string failure;
    std::call_once(once, [] {
        std::string why;
        void* handle = open_single_threaded(why);
        if (!handle) {
            failure = "OpenBLAS could not be loaded: " + why;
            return;
        }
        void (*set_threads)(int) = nullptr;
        if (find(handle, "openblas_set_num_threads", set_threads)) set_threads(1);
        if (!find(handle, "cblas_sgemm", loaded.sgemm) || !find(handle, "cblas_dgemm", loaded.dgemm) ||
            !find(handle, "cblas_sdot", loaded.sdot) || !find(handle, "cblas_ddot", loaded.ddot))
            failure = "OpenBLAS could not be loaded: a CBLAS function is missing";
    });
    if (!failure.empty()) throw ComputeError(failure);
    return loaded;
}

}  // namespace vesk::blas
