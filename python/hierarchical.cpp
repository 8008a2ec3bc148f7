// The hierarchical functions: agnes, anderberg, muellner, nn_chain and
// their set_ forms (data, linkage, distance), slink and clink (data,
// distance), the geometric and incremental NN-chain, and the search-based
// single link, each as _f32 and _f64, returning MergeHistoryF32 /
// MergeHistoryF64.
#include "binding/functions.hpp"
#include "cluster/hierarchical/centroid_nn_chain.hpp"
#include "cluster/hierarchical/matrix_algorithms.hpp"
#include "cluster/hierarchical/search_single_link.hpp"
#include "cluster/hierarchical/set/set_algorithms.hpp"
#include "cluster/hierarchical/slink.hpp"
#include "hierarchical_entry.hpp"

// Registers name_f32 and name_f64 through linkage_matrix_entry, and passes a table of accepted
// linkage names. The matrix algorithms use matrix_linkage_names and the set_ forms use
// set_linkage_names.
#define VESK_LINKAGE_MATRIX(name, names)                                                                    \
    VESK_FUNCTION(name##_f32, (&::vesk::py::linkage_matrix_entry<float, &::vesk::hierarchical::name<float>, \
                                                                 ::vesk::py::names>))                       \
    VESK_FUNCTION(name##_f64, (&::vesk::py::linkage_matrix_entry<double, &::vesk::hierarchical::name<double>, \
                                                                 ::vesk::py::names>))
// slink and clink go through pointer_entry, which takes no linkage argument. This matches their
// (data, distance) signature.
#define VESK_POINTER(name)                                                                           \
    VESK_FUNCTION(name##_f32, (&::vesk::py::pointer_entry<float, &::vesk::hierarchical::name<float>>)) \
    VESK_FUNCTION(name##_f64, (&::vesk::py::pointer_entry<double, &::vesk::hierarchical::name<double>>))

// The entry template is a macro parameter because the geometric and incremental chains each have
// their own entry.
#define VESK_CENTROID_CHAIN(name, entry)                                                  \
    VESK_FUNCTION(name##_f32, (&::vesk::py::entry<float, &::vesk::hierarchical::name<float>>)) \
    VESK_FUNCTION(name##_f64, (&::vesk::py::entry<double, &::vesk::hierarchical::name<double>>))
// The slack flag is a template argument. Only the two buffered searches take the extra slack
// argument.
#define VESK_SEARCH_SINGLE_LINK(name, slack)                                                                 \
    VESK_FUNCTION(name##_f32,                                                                                \
                  (&::vesk::py::search_single_link_entry<float, &::vesk::hierarchical::name<float>, slack>)) \
    VESK_FUNCTION(name##_f64,                                                                                \
                  (&::vesk::py::search_single_link_entry<double, &::vesk::hierarchical::name<double>, slack>))

// Every algorithm appears once here, and each line yields both an _f32 and an _f64 function.
VESK_LINKAGE_MATRIX(agnes, matrix_linkage_names)
VESK_LINKAGE_MATRIX(anderberg, matrix_linkage_names)
VESK_LINKAGE_MATRIX(muellner, matrix_linkage_names)
VESK_LINKAGE_MATRIX(nn_chain, matrix_linkage_names)
VESK_LINKAGE_MATRIX(set_agnes, set_linkage_names)
VESK_LINKAGE_MATRIX(set_anderberg, set_linkage_names)
VESK_LINKAGE_MATRIX(set_muellner, set_linkage_names)
VESK_LINKAGE_MATRIX(set_nn_chain, set_linkage_names)
VESK_POINTER(slink)
VESK_POINTER(clink)
VESK_CENTROID_CHAIN(geometric_nn_chain, geometric_entry)
VESK_CENTROID_CHAIN(incremental_nn_chain, incremental_entry)
VESK_SEARCH_SINGLE_LINK(heap_of_searchers_single_link, false)
VESK_SEARCH_SINGLE_LINK(lazy_buffered_search_single_link, true)
VESK_SEARCH_SINGLE_LINK(restarting_search_single_link, false)
VESK_SEARCH_SINGLE_LINK(buffered_search_single_link, true)
VESK_SEARCH_SINGLE_LINK(boruvka_searchers_single_link, false)
