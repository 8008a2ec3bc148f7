#include "math/blas.hpp"

#include <dlfcn.h>
#include <gnu/libc-version.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstddef>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "api/errors.hpp"
#include "math/blas_buffers.hpp"

namespace vesk::blas {

namespace {

// The serial build (Debian's libopenblas0-serial) starts no thread and adds
// little address space; it lives in its own folder of the multiarch
// library folder, which is where the C library itself was loaded from.
constexpr const char* serial_build = "openblas-serial/libopenblas.so.0";
constexpr const char* plain_names[] = {"libopenblas.so.0", "libopenblas.so"};

// The serial build's paths: in the C library's folder and in /usr/lib's
// folder of the same name (they differ where /lib is not merged into /usr).
std::vector<std::string> serial_build_paths() {
    Dl_info libc{};
    if (!dladdr(reinterpret_cast<void*>(&gnu_get_libc_version), &libc) || !libc.dli_fname) return {};
    const std::string file = libc.dli_fname;
    const size_t slash = file.rfind('/');
    if (slash == std::string::npos || slash == 0) return {};
    const std::string folder = file.substr(0, slash);
    std::vector<std::string> paths = {folder + "/" + serial_build};
    const std::string in_usr = "/usr/lib" + folder.substr(folder.rfind('/')) + "/" + serial_build;
    if (in_usr != paths.front()) paths.push_back(in_usr);
    return paths;
}

// Address space the load needs (the serial build maps about 38 MB), shown
// to be there before dlopen: a load that runs out part way can fail inside
// the start-up code of the libraries it brings in, where nothing reports it.
constexpr size_t load_bytes = size_t{64} << 20;

bool address_space_for_load() {
    void* p = mmap(nullptr, load_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    munmap(p, load_bytes);
    return true;
}

// Whether dlopen's message says memory was refused (mapping a segment,
// the loader's own allocations) rather than the library being missing.
bool memory_refused(std::string why) {
    for (char& c : why) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* mark : {"cannot allocate", "out of memory", "failed to map segment", "cannot map zero-fill",
                             "cannot create shared object descriptor", "cannot create searchlist",
                             "cannot extend global scope"})
        if (why.find(mark) != std::string::npos) return true;
    return false;
}

// Opens the first library found, as it is, with its work buffers served by
// us. The serial build is taken only when they can be: its own allocator
// hands one buffer to two threads that call at once. The process
// environment is left alone: the load may run on a worker thread while
// other threads of the process read the environment, and changing it under
// them (setenv can move the environment array) is not safe. Throws
// std::bad_alloc when memory is what failed; null with `why` filled when no
// library is there.
void* open_library(std::string& why, bool serial_only) {
    if (!address_space_for_load()) throw std::bad_alloc();
    auto open = [&why](const char* path) -> void* {
        if (void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL)) return handle;
        const char* error = dlerror();
        why = error ? error : path;
        if (memory_refused(why)) throw std::bad_alloc();
        return nullptr;
    };
    for (const std::string& path : serial_build_paths()) {
        if (access(path.c_str(), R_OK) != 0) continue;
        if (void* handle = open(path.c_str())) {
            if (serve_buffers(handle)) return handle;
            why = "its serial build's work buffers cannot be served";
        }
    }
    if (serial_only) return nullptr;
    for (const char* name : plain_names)
        if (void* handle = open(name)) {
            serve_buffers(handle);
            return handle;
        }
    return nullptr;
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

// The library's own functions; the tables handed out call those that may
// take a work buffer through a BufferAdmission.
Functions raw;
Lapack raw_lapack;

struct Library {
    Functions functions;
    Lapack lapack;
    const char* functions_missing = nullptr;
    const char* lapack_missing = nullptr;
};

Library fill(void* handle) {
    if (find(handle, "openblas_set_num_threads", set_threads)) set_threads(1);
    find(handle, "openblas_get_num_threads", get_threads);
    Library lib;
    if (!(find(handle, "cblas_sgemm", raw.sgemm) && find(handle, "cblas_dgemm", raw.dgemm) &&
          find(handle, "cblas_sdot", raw.sdot) && find(handle, "cblas_ddot", raw.ddot)))
        lib.functions_missing = "a CBLAS function is missing";
    lib.functions = {
        .sgemm = [](auto... a) { const BufferAdmission in; raw.sgemm(a...); },
        .dgemm = [](auto... a) { const BufferAdmission in; raw.dgemm(a...); },
        .sdot = raw.sdot,
        .ddot = raw.ddot,
    };
    if (!(find(handle, "spotrf_", raw_lapack.spotrf) && find(handle, "dpotrf_", raw_lapack.dpotrf) &&
          find(handle, "dsyev_", raw_lapack.dsyev)))
        lib.lapack_missing = "the LAPACK function spotrf_, dpotrf_ or dsyev_ is missing";
    lib.lapack = {
        .spotrf = [](auto... a) { const BufferAdmission in; raw_lapack.spotrf(a...); },
        .dpotrf = [](auto... a) { const BufferAdmission in; raw_lapack.dpotrf(a...); },
        .dsyev = [](auto... a) { const BufferAdmission in; raw_lapack.dsyev(a...); },
    };
    return lib;
}

// The library, opened by the first call that finds it and never closed. A
// failed load is not kept: the next call tries again (memory may be back).
std::atomic<const Library*> loaded{nullptr};
std::mutex loading;

const Library& library(bool serial_only = false) {
    if (const Library* lib = loaded.load(std::memory_order_acquire)) return *lib;
    const std::lock_guard lock(loading);
    if (const Library* lib = loaded.load(std::memory_order_relaxed)) return *lib;
    std::string why = "no serial build";
    void* handle = open_library(why, serial_only);
    if (!handle) throw ComputeError("OpenBLAS could not be loaded: " + why);
    static const Library lib = fill(handle);
    loaded.store(&lib, std::memory_order_release);
    return lib;
}

}  // namespace

const Functions& functions() {
    const Library& lib = library();
    if (lib.functions_missing) throw ComputeError(std::string("OpenBLAS could not be loaded: ") + lib.functions_missing);
    keep_single_threaded();
    return lib.functions;
}

void open_serial_build() noexcept {
    try {
        library(true);
    } catch (...) {
        // Left to the first call, which tries again and reports.
    }
}

const Lapack& lapack() {
    const Library& lib = library();
    if (lib.lapack_missing) throw ComputeError(std::string("OpenBLAS could not be loaded: ") + lib.lapack_missing);
    keep_single_threaded();
    return lib.lapack;
}

}  // namespace vesk::blas
