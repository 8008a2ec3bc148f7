// The dense k-means functions, one registration per variant (both element
// types); the body is dense_kmeans_entry.
#include "cluster/kmeans/lloyd.hpp"
#include "cluster/kmeans/variants.hpp"
#include "kmeans_entry.hpp"

using vesk::py::ElementArg;
using vesk::py::UnsignedArg;

VESK_DENSE_KMEANS(lloyd, run_lloyd)
VESK_DENSE_KMEANS(kmedians, run_kmedians)
VESK_DENSE_KMEANS(kgmedians, run_kgmedians, ElementArg, ElementArg)
VESK_DENSE_KMEANS(kgeometric, run_kgeometric, UnsignedArg)
VESK_DENSE_KMEANS(kgeometric_sh, run_kgeometric_sh, UnsignedArg)
VESK_DENSE_KMEANS(kharmonic, run_kharmonic, ElementArg)
VESK_DENSE_KMEANS(fuzzy_lloyd, run_fuzzy_lloyd, ElementArg)
