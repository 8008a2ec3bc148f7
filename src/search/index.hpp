// SearchIndex: a built neighbour-search index over the rows of one data
// matrix. One kind (linear scan or k-d tree here; the vantage-point and
// cover trees take their places beside them), over float32 or float64 rows,
// plain or with precomputed neighbour lists. An index never changes after
// its build; any number of queries may read it at once.
#pragma once

#include <cstddef>
#include <memory>
#include <variant>

#include "api/distance.hpp"
#include "api/matrix.hpp"
#include "api/surrogate.hpp"
#include "search/kdtree/tree.hpp"
#include "search/precompute.hpp"

namespace vesk::search {

// Keeps alive an object of the caller's (the binding layer's) choosing,
// released through the deleter it was made with.
using KeptObject = std::shared_ptr<void>;

// A plain linear scan keeps only the metric of its build.
template <class T>
struct LinearScan {
    using element_type = T;
    const DistanceMetric<T>* metric = nullptr;  // shared, immutable instance
};

// With lists it also keeps the build's data object: scans read as many rows
// as that array has, the coordinates coming from the call's data.
template <class T>
struct LinearScanWithLists : LinearScan<T> {
    NeighborLists<T> lists;
    KeptObject data_object;
};

// The k-d tree keeps its own copy of the build data and its distance, and
// the same rows in tree order (row i holds the point at position i), which
// searches read when a call passes the build data again.
template <class T>
struct KdTree {
    using element_type = T;
    Matrix<T> data;
    const SurrogateMetric<T>* metric = nullptr;
    KdTreeNodes<T> nodes;
    Matrix<T> ordered;
};

template <class T>
struct KdTreeWithLists : KdTree<T> {
    NeighborLists<T> lists;
};

using SearchIndex = std::variant<LinearScan<float>, LinearScan<double>,                    //
                                 LinearScanWithLists<float>, LinearScanWithLists<double>,  //
                                 KdTree<float>, KdTree<double>,                            //
                                 KdTreeWithLists<float>, KdTreeWithLists<double>>;

}  // namespace vesk::search
