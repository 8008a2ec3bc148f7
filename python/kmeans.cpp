// The dense k-means functions, one registration per variant (both element
// types); the body is dense_kmeans_entry.
#include "cluster/kmeans/bounded.hpp"
#include "cluster/kmeans/lloyd.hpp"
#include "cluster/kmeans/lloyd_variants.hpp"
#include "cluster/kmeans/variants.hpp"
#include "kmeans_entry.hpp"

using vesk::py::ElementArg;
using vesk::py::UnsignedArg;

// Each line passes a variant's name and its run function, and any further types go to the macro as
// well. kgmedians passes two ElementArg, kharmonic and fuzzy_lloyd pass one, kgeometric and
// kgeometric_sh pass UnsignedArg, and tkmeans alone passes vesk::py::Float32Arg. Lines with
// nothing after the run function, such as lloyd, pass no extra types.
VESK_DENSE_KMEANS(lloyd, run_lloyd)
VESK_DENSE_KMEANS(lloyd_naive, run_lloyd_naive)
VESK_DENSE_KMEANS(lloyd_blas, run_lloyd_blas)
VESK_DENSE_KMEANS(tkmeans, run_tkmeans, vesk::py::Float32Arg)
VESK_DENSE_KMEANS(macqueen, run_macqueen)
VESK_DENSE_KMEANS(hartigan_wong, run_hartigan_wong)
VESK_DENSE_KMEANS(hartigan_wong_quick, run_hartigan_wong_quick)
VESK_DENSE_KMEANS(elkan, run_elkan)
VESK_DENSE_KMEANS(simp_elkan, run_simp_elkan)
VESK_DENSE_KMEANS(hamerly, run_hamerly)
VESK_DENSE_KMEANS(simp_hamerly, run_simp_hamerly)
VESK_DENSE_KMEANS(exponion, run_exponion)
VESK_DENSE_KMEANS(shallot, run_shallot)
VESK_DENSE_KMEANS(kmedians, run_kmedians)
VESK_DENSE_KMEANS(kgmedians, run_kgmedians, ElementArg, ElementArg)
VESK_DENSE_KMEANS(kgeometric, run_kgeometric, UnsignedArg)
VESK_DENSE_KMEANS(kgeometric_sh, run_kgeometric_sh, UnsignedArg)
VESK_DENSE_KMEANS(kharmonic, run_kharmonic, ElementArg)
VESK_DENSE_KMEANS(fuzzy_lloyd, run_fuzzy_lloyd, ElementArg)
