// The seven one-dimensional smoothing kernels of the kernel-density
// detectors, evaluated in double precision at a distance already divided
// by a bandwidth. No factor depends on the data's dimension: a detector that
// needs a d-dimensional density divides by the bandwidth to the power d.
#pragma once

#include <cmath>
#include <cstdint>

namespace vesk::outlier {

enum class DensityKernel : uint8_t { uniform, triangular, epanechnikov, biweight, triweight, cosine, gaussian };

// K(|u|). Uniform and triangular include |u| = 1 in their support, the other
// bounded kernels exclude it; a NaN u fails every support test.
inline double density_kernel_value(DensityKernel kernel, double u) {
    const double v = std::fabs(u);
    const double t = 1.0 - u * u;
    switch (kernel) {
        case DensityKernel::uniform: return v <= 1 ? 0.5 : 0.0;
        case DensityKernel::triangular: return v <= 1 ? 1.0 - v : 0.0;
        case DensityKernel::epanechnikov: return v < 1 ? t * 0.75 : 0.0;
        case DensityKernel::biweight: return v < 1 ? (t * t) * 0.9375 : 0.0;
        case DensityKernel::triweight: return v < 1 ? (t * (t * t)) * 1.09375 : 0.0;
        case DensityKernel::cosine:
            return v < 1 ? std::cos((v * 3.141592653589793) * 0.5) * 0.7853981633974483 : 0.0;
        default: return std::exp(v * (v * -0.5)) * 0.3989422804014327;
    }
}

}  // namespace vesk::outlier
