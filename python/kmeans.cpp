// The dense k-means functions, one registration per variant (both element
// types); the body is dense_kmeans_entry.
#include "cluster/kmeans/bounded.hpp"
#include "cluster/kmeans/lloyd.hpp"
#include "kmeans_entry.hpp"

VESK_DENSE_KMEANS(lloyd, run_lloyd)
VESK_DENSE_KMEANS(elkan, run_elkan)
VESK_DENSE_KMEANS(simp_elkan, run_simp_elkan)
VESK_DENSE_KMEANS(hamerly, run_hamerly)
VESK_DENSE_KMEANS(simp_hamerly, run_simp_hamerly)
VESK_DENSE_KMEANS(exponion, run_exponion)
VESK_DENSE_KMEANS(shallot, run_shallot)
