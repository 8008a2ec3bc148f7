// OpenBLAS, loaded when it is first needed rather than with the module.
//
// The serial build is opened where it is installed; it starts no thread.
// Otherwise the usual library is opened, a pthreads build, which starts its
// own thread pool as soon as it is loaded; importing the module must start
// no thread, so the library is opened on first use. Its calls are then set
// to run on the calling thread alone: the callers run BLAS inside the tasks
// of our pool, which already uses every CPU it may.
//
// A load that fails is not kept: the next call tries again. The products
// and factorisations enter the library only when the work buffer they will
// take is there (math/blas_buffers.hpp).
#pragma once

#include <cblas.h>

#include <cstddef>

namespace vesk::blas {

struct Functions {
    decltype(&cblas_sgemm) sgemm = nullptr;
    decltype(&cblas_dgemm) dgemm = nullptr;
    decltype(&cblas_sdot) sdot = nullptr;
    decltype(&cblas_ddot) ddot = nullptr;
};

// LAPACK's Cholesky factorisation (Fortran calling convention: every
// argument by reference, 32-bit integers, the hidden length of the `uplo`
// string last).
using PotrfS = void (*)(const char* uplo, const int* n, float* a, const int* lda, int* info, size_t uplo_length);
using PotrfD = void (*)(const char* uplo, const int* n, double* a, const int* lda, int* info, size_t uplo_length);
// Symmetric eigen-decomposition; both trailing lengths are the hidden
// lengths of the character arguments.
using SyevD = void (*)(const char* jobz, const char* uplo, const int* n, double* a, const int* lda, double* w,
                       double* work, const int* lwork, int* info, size_t jobz_length, size_t uplo_length);
struct Lapack {
    PotrfS spotrf = nullptr;
    PotrfD dpotrf = nullptr;
    SyevD dsyev = nullptr;
};

// Opens the serial build now when it is installed: it starts no thread, so
// it may be opened with the module, and then neither its start-up nor that
// of the Fortran runtime it brings in (which ends the process when it
// cannot allocate) runs inside a call. A failure is left to the first call.
void open_serial_build() noexcept;

// The loaded functions; std::bad_alloc when memory was refused while
// loading, a ComputeError saying why when OpenBLAS cannot be loaded.
const Functions& functions();

// The loaded LAPACK functions; std::bad_alloc when memory was refused while
// loading, a ComputeError saying why when OpenBLAS cannot be loaded or does
// not export them.
const Lapack& lapack();

}  // namespace vesk::blas
