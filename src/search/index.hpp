// SearchIndex: a built neighbour-search index over the rows of one data
// matrix. One kind (linear scan, vantage-point tree, cover tree or k-d
// tree), over float32 or float64 rows, plain or with precomputed neighbour
// lists. An index never changes after
// its build; any number of queries may read it at once.
#pragma once

#include <cstddef>
#include <memory>
#include <variant>

#include "api/distance.hpp"
#include "api/matrix.hpp"
#include "api/surrogate.hpp"
#include "search/covertree/tree.hpp"
#include "search/kdtree/tree.hpp"
#include "search/precompute.hpp"
#include "search/vptree/tree.hpp"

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
    size_t rows = 0;  // rows of the kept array, read at build time
};

// The vantage-point and cover trees keep no rows: queries hand the build
// data over again. They remember the shape of the build data and the metric
// the tree's bounds were measured with, so that a query can be checked
// against them.
template <class T>
struct BuildShape {
    size_t rows = 0;
    size_t cols = 0;
    Distance metric = Distance::euclidean;
};

template <class T>
struct VPTree {
    using element_type = T;
    VpTreeNodes<T> tree;
    BuildShape<T> build;
};

template <class T>
struct VPTreeWithLists : VPTree<T> {
    NeighborLists<T> lists;
};

template <class T>
struct CoverTree {
    using element_type = T;
    CoverTreeNodes<T> tree;
    BuildShape<T> build;
};

template <class T>
struct CoverTreeWithLists : CoverTree<T> {
    NeighborLists<T> lists;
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
                                 VPTree<float>, VPTree<double>,                            //
                                 VPTreeWithLists<float>, VPTreeWithLists<double>,          //
                                 CoverTree<float>, CoverTree<double>,                      //
                                 CoverTreeWithLists<float>, CoverTreeWithLists<double>,    //
                                 KdTree<float>, KdTree<double>,                            //
                                 KdTreeWithLists<float>, KdTreeWithLists<double>>;

}  // namespace vesk::search
