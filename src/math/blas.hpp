// OpenBLAS, loaded when it is first needed rather than with the module.
//
// A pthreads OpenBLAS starts its own thread pool as soon as it is loaded,
// and importing the module must start no thread, so the library is opened on
// first use. Its calls are then set to run on the calling thread alone: the
// callers run BLAS inside the tasks of our pool, which already uses every
// CPU it may.
#pragma once

#include <cblas.h>

namespace vesk::blas {

struct Functions {
    decltype(&cblas_sgemm) sgemm = nullptr;
    decltype(&cblas_dgemm) dgemm = nullptr;
    decltype(&cblas_sdot) sdot = nullptr;
    decltype(&cblas_ddot) ddot = nullptr;
};

// The loaded functions; a ComputeError saying why when OpenBLAS cannot be
// loaded.
const Functions& functions();

}  // namespace vesk::blas
