// The dense k-means functions, one registration per variant (both element
// types); the body is dense_kmeans_entry.
#include "cluster/kmeans/lloyd.hpp"
#include "kmeans_entry.hpp"

VESK_DENSE_KMEANS(lloyd, run_lloyd)
