// The external measures: two labelings compared through one contingency
// table, all six with the arguments (labels1, labels2, self_pairing=False,
// break_noise_clusters=False, noise_label1=None, noise_label2=None). They
// run on the calling thread with the interpreter lock held; building the
// table and the matchings check for signals every million or so steps.
#include <optional>

#include "binding/functions.hpp"
#include "evaluation/cluster/external/bcubed.hpp"
#include "evaluation/cluster/external/contingency_table.hpp"
#include "evaluation/cluster/external/maximum_matching_accuracy.hpp"
#include "evaluation/cluster/external/mutual_information.hpp"
#include "evaluation/cluster/external/pair_counting.hpp"
#include "evaluation/cluster/external/pair_sets_index.hpp"
#include "evaluation/cluster/external/set_matching.hpp"
#include "evaluation_args.hpp"
#include "evaluation_internal_args.hpp"

namespace vesk::py {
namespace {

// The callback handed to the table build and to the matchings. They call it as they go, so pending
// signals are checked during a long run; it wraps poll_signals as a callable with no arguments.
const auto poll = [] { poll_signals(); };

// An absent flag is False. A present one goes through to_bool, so a wrong type fails with this
// argument's conversion error.
bool flag_argument(const Args& a, size_t i) { return a[i] ? a.convert(i, to_bool) : false; }

// If the argument is not given, that side has no noise label; a given value must convert to a
// 64-bit integer.
std::optional<int64_t> noise_argument(const Args& a, size_t i) {
    if (!a.given(i)) return std::nullopt;
    return a.convert(i, to_i64);
}

// Converts all six arguments in order, then builds the table.
ContingencyTable table_argument(const Args& a) {
    // The arguments are read strictly in parameter order, so the first bad one is the one
    // reported. The values may point into a VectorArgument's copy, so both locals must outlive the
    // contingency_table call.
    const VectorArgument<int64_t> labels1 = vector_argument<int64_t>(a, 0);
    const VectorArgument<int64_t> labels2 = vector_argument<int64_t>(a, 1);
    const bool self_pairing = flag_argument(a, 2);
    const bool break_noise_clusters = flag_argument(a, 3);
    const std::optional<int64_t> noise1 = noise_argument(a, 4);
    const std::optional<int64_t> noise2 = noise_argument(a, 5);
    return contingency_table(labels1.values, labels2.values, self_pairing, break_noise_clusters, noise1, noise2, poll);
}

// The four pair counts and mirkin are whole numbers and go in as Python ints; the other seven are
// floats. The keys keep this insertion order.
PyObject* pair_counting_body(const Args& a) {
    const PairCounting r = pair_counting(table_argument(a));
    ResultDict d;
    d.set_count("in_both", r.in_both);
    d.set_count("in_first", r.in_first);
    d.set_count("in_second", r.in_second);
    d.set_count("in_none", r.in_none);
    d.set("f1", r.f1);
    d.set("precision", r.precision);
    d.set("recall", r.recall);
    d.set("fowlkes_mallows", r.fowlkes_mallows);
    d.set("rand_index", r.rand_index);
    d.set("adjusted_rand_index", r.adjusted_rand_index);
    d.set("jaccard", r.jaccard);
    d.set_count("mirkin", r.mirkin);
    return d.release();
}

PyObject* entropy_measures_body(const Args& a) {
    using R = EntropyMeasures;
    // Each pair names a double member of the record. ResultDict::of reads them in this list's
    // order, which becomes the dict's key order.
    return ResultDict::of(entropy_measures(table_argument(a)), {
        {"entropy_first", &R::entropy_first},
        {"entropy_second", &R::entropy_second},
        {"entropy_joint", &R::entropy_joint},
        {"mutual_information", &R::mutual_information},
        {"variation_of_information", &R::variation_of_information},
        {"expected_mutual_information", &R::expected_mutual_information},
        {"conditional_entropy_first", &R::conditional_entropy_first},
        {"conditional_entropy_second", &R::conditional_entropy_second},
        {"upper_bound_mi", &R::upper_bound_mi},
        {"upper_bound_vi", &R::upper_bound_vi},
        {"joint_nmi", &R::joint_nmi},
        {"min_nmi", &R::min_nmi},
        {"max_nmi", &R::max_nmi},
        {"arithmetic_nmi", &R::arithmetic_nmi},
        {"geometric_nmi", &R::geometric_nmi},
        {"normalized_vi", &R::normalized_vi},
    });
}

PyObject* bcubed_body(const Args& a) {
    using R = BCubed;
    return ResultDict::of(bcubed(table_argument(a)), {
        {"precision", &R::precision},
        {"recall", &R::recall},
        {"f1", &R::f1},
    });
}

PyObject* set_matching_purity_body(const Args& a) {
    using R = SetMatching;
    return ResultDict::of(set_matching_purity(table_argument(a)), {
        {"purity", &R::purity},
        {"inverse_purity", &R::inverse_purity},
        {"f_first", &R::f_first},
        {"f_second", &R::f_second},
    });
}

// The only measure returned as a bare float rather than a dict; like pair_sets_index, it receives
// poll.
PyObject* maximum_matching_accuracy_body(const Args& a) {
    return check_new(PyFloat_FromDouble(maximum_matching_accuracy(table_argument(a), poll)));
}

// Both PSI variants come from a single run over the table.
PyObject* pair_sets_index_body(const Args& a) {
    using R = PairSetsIndex;
    return ResultDict::of(pair_sets_index(table_argument(a), poll), {
        {"simplified_psi", &R::simplified_psi},
        {"psi", &R::psi},
    });
}

}  // namespace
}  // namespace vesk::py

// Each line binds a body to the module function of the first name; all six take the same arguments
// through table_argument.
VESK_FUNCTION(pair_counting, &vesk::py::pair_counting_body)
VESK_FUNCTION(entropy_measures, &vesk::py::entropy_measures_body)
VESK_FUNCTION(bcubed, &vesk::py::bcubed_body)
VESK_FUNCTION(set_matching_purity, &vesk::py::set_matching_purity_body)
VESK_FUNCTION(maximum_matching_accuracy, &vesk::py::maximum_matching_accuracy_body)
VESK_FUNCTION(pair_sets_index, &vesk::py::pair_sets_index_body)
