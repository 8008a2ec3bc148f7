/*
 * Turns option names into detector settings: a density kernel, a COP distribution, or an ABOD
 * kernel degree. Each parser lower-cases the str, compares it exactly against fixed spellings, and
 * throws a ValueError naming the lowered input and the valid values. These parsers are called from
 * the option kinds in the header, after the distance name has been resolved.
 */
#include "outlier_options.hpp"

#include "binding/error.hpp"
#include "distance_arg.hpp"

namespace vesk::py {

outlier::DensityKernel parse_density_kernel(PyObject* name) {
    static constexpr const char* names[] = {"uniform",   "triangular", "epanechnikov", "biweight",
                                            "triweight", "cosine",     "gaussian"};
    const std::string lowered = lowered_name(name);
    // A name's position in `names` becomes the DensityKernel value, so the array order must match
    // the enumerators.
    for (uint8_t code = 0; code < 7; ++code)
        if (lowered == names[code]) return static_cast<outlier::DensityKernel>(code);
    throw_value_error("unknown kernel '" + lowered +
                      "', valid values are: uniform, triangular, epanechnikov, biweight, triweight, cosine, gaussian");
}

CopDistribution parse_cop_distribution(PyObject* name) {
    const std::string lowered = lowered_name(name);
    // Four spellings map to chi2: "chi2", "chisq", "chi_squared" and "chi-squared".
    if (lowered == "chi2" || lowered == "chisq" || lowered == "chi_squared" || lowered == "chi-squared")
        return CopDistribution::chi2;
    if (lowered == "gamma") return CopDistribution::gamma;
    throw_value_error("unknown COP distribution '" + lowered + "', valid values are 'chi2' or 'gamma'");
}

uint8_t parse_abod_kernel(PyObject* name) {
    const std::string lowered = lowered_name(name);
    // The result is the kernel degree: linear gives 1, poly2 gives 2 and poly3 gives 3.
    if (lowered == "linear") return 1;
    if (lowered == "poly2") return 2;
    if (lowered == "poly3") return 3;
    throw_value_error("unknown ABOD kernel '" + lowered + "', valid values: poly2, poly3, linear");
}

}  // namespace vesk::py
