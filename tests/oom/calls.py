"""The calls the allocation-failure harness runs: one or a few per family.

Each entry maps a name to a function that builds its inputs once and
returns the call to make (no arguments). The inputs are small, so that a
call makes hundreds to a few thousand allocations. `canonical` turns any
result into plain values that compare bit for bit, reading result objects
through their methods (unarmed, after the call).
"""
import numpy as np
import scipy.sparse as sp

from revuvu import _vesk as v


def blobs(n, d, seed, scale=4.0):
    rng = np.random.default_rng(seed)
    centres = rng.normal(size=(3, d)) * scale
    return np.ascontiguousarray(centres[rng.integers(0, 3, n)] + rng.normal(size=(n, d)))


def unit_rows(x):
    return x / np.linalg.norm(x, axis=1, keepdims=True)


def sparse_rows(n, d, seed):
    rng = np.random.default_rng(seed)
    dense = np.where(rng.random((n, d)) < 0.3, rng.random((n, d)) + 0.1, 0.0)
    dense[:, 0] += 0.05  # no empty row
    return sp.csr_matrix(dense)


def condensed(n, seed, dtype):
    rng = np.random.default_rng(seed)
    square = rng.integers(1, 1000, size=(n, n))
    square = square + square.T
    return square[np.tril_indices(n, -1)].astype(dtype)


def square(n, seed):
    x = blobs(n, 3, seed)
    return np.sqrt(((x[:, None, :] - x[None, :, :]) ** 2).sum(-1))


X = blobs(120, 3, 1)
XS = blobs(60, 3, 2)
P = v.KMeansParams


def vp_tree(data):
    return v.build_vp_tree_f64(data, "euclidean", 1)


def em(f, data, k, soft=False, variant=""):
    return lambda: f(data, k, 0.0, 0, 6, False, 0.0, soft, -np.inf, 0.0, variant, 3)


def kmeans_calls():
    init = X[:4].copy()
    unit = unit_rows(X)
    sparse = sparse_rows(80, 12, 3)
    return {
        "lloyd": lambda: v.lloyd_f64(X, P(4, max_iter=6, init=init)),
        "elkan": lambda: v.elkan_f64(X, P(4, max_iter=6, init=init)),
        "hartigan_wong": lambda: v.hartigan_wong_f64(X, P(4, max_iter=6, init=init)),
        "kmedians": lambda: v.kmedians_f64(X, P(4, max_iter=6, init=init)),
        "lloyd_blas": lambda: v.lloyd_blas_f64(X, P(4, max_iter=6, init=init)),
        "spherical_elkan": lambda: v.spherical_elkan_f64(unit, P(4, max_iter=6, init=unit[:4].copy())),
        "spherical_lloyd_sparse": lambda: v.spherical_lloyd_sparse_f64(sparse, P(4, max_iter=6, init="first")),
        "spherical_hamerly_sparse": lambda: v.spherical_hamerly_sparse_f64(sparse, P(4, max_iter=6, init="first")),
    }


def kmedoids_calls():
    d64 = condensed(40, 5, np.float64)
    i64 = condensed(40, 6, np.int64)
    wide = condensed(150, 9, np.float64)
    meds = np.array([0, 1, 2, 3], dtype=np.uint64)
    full = square(40, 7)
    labels = (np.arange(40) % 3).astype(np.uint64)
    return {
        "fasterpam": lambda: v._fasterpam_f64(d64, meds.copy(), 20),
        "par_fasterpam_i64": lambda: v._par_fasterpam_i64(i64, meds.copy(), 20, 7, 2),
        "par_fasterpam_f64": lambda: v._par_fasterpam_f64(wide, meds.copy(), 20, 7, 0),
        "fastermsc": lambda: v._fastermsc_f64(d64, meds.copy(), 20),
        "silhouette": lambda: v._silhouette_f64(full, labels, True),
        "par_silhouette": lambda: v._par_silhouette_f64(full, labels, 2),
        "medoid_silhouette": lambda: v._medoid_silhouette_f64(full, meds.copy(), True),
    }


def hierarchical_calls():
    cover = v.build_cover_tree_f64(XS, "euclidean")
    return {
        "anderberg": lambda: v.anderberg_f64(XS, "ward", "euclidean"),
        "nn_chain": lambda: v.nn_chain_f64(XS, "average", "euclidean"),
        "set_nn_chain": lambda: v.set_nn_chain_f64(XS, "hausdorff", "euclidean"),
        "set_agnes": lambda: v.set_agnes_f64(XS, "minimum_sum", "euclidean"),
        "slink": lambda: v.slink_f64(XS, "euclidean"),
        "heap_of_searchers_single_link": lambda: v.heap_of_searchers_single_link_f64(XS, cover, "euclidean"),
    }


def density_calls():
    tree = v.build_kd_tree_f64(X, "euclidean")
    cover = v.build_cover_tree_f64(X, "euclidean")
    vp = vp_tree(X)
    prim = v.hdbscan_prim_f64(X, 5, "euclidean")
    return {
        "dbscan_vp": lambda: v.dbscan_f64(X, 1.0, 5, "euclidean", index=vp),
        "dbscan_kd": lambda: v.dbscan_f64(X, 1.0, 5, "euclidean", index=tree),
        "parallel_dbscan": lambda: v.parallel_dbscan_f64(X, 1.0, 5, "euclidean", index=vp),
        "optics": lambda: v.optics_f64(X, 2.0, 5, "euclidean", index=vp),
        "hdbscan_prim": lambda: v.hdbscan_prim_f64(X, 5, "euclidean"),
        "boruvka_searchers_hdbscan": lambda: v.boruvka_searchers_hdbscan_f64(
            X, 5, distance="euclidean", index=cover),
        "extract_hdbscan": lambda: prim.extract_hdbscan(5, False),
    }


def em_calls():
    sparse = sparse_rows(60, 10, 4)
    return {
        "diagonal_em": em(v.diagonal_em_f64, X, 3),
        "spherical_em": em(v.spherical_em_f64, X, 3, soft=True),
        "multivariate_em": em(v.multivariate_em_f64, X, 3),
        "von_mises_fisher_em_sparse": lambda: v.von_mises_fisher_em_sparse_f64(
            sparse, 3, 0.0, 0, 6, False, 0.0, False, -np.inf, 0.0, 1.0, 3),
    }


def outlier_calls():
    cover = v.build_cover_tree_f64(X, "euclidean")
    vp = vp_tree(X)
    vp_small = vp_tree(XS)
    return {
        "local_outlier_factor_vp": lambda: v.local_outlier_factor_f64(X, 6, "euclidean", index=vp),
        "local_outlier_factor_cover": lambda: v.local_outlier_factor_f64(X, 6, "euclidean", index=cover),
        "dynamic_window_outlier_factor": lambda: v.dynamic_window_outlier_factor_f64(X, 6, 1.1, "euclidean", index=vp),
        "subspace_outlier_degree": lambda: v.subspace_outlier_degree_f64(X, 6, 0.8, "euclidean", index=vp),
        "db_outlier_score": lambda: v.db_outlier_score_f64(X, 1.5, "euclidean", index=cover),
        "kdeos": lambda: v.kdeos_f64(X, 3, 6, distance="euclidean", index=vp),
        "lb_abod": lambda: v.lb_abod_f64(XS, 5, 3, "euclidean"),
        "isolation_forest": lambda: v.isolation_forest_f64(X, 8, 32, 3),
        "local_correlation_integral": lambda: v.local_correlation_integral_f64(XS, 2.0, 5, 0.5, "euclidean", index=vp_small),
        "stochastic_outlier_selection": lambda: v.stochastic_outlier_selection_f64(XS, 5.0, "euclidean", index=vp_small),
    }


def intrinsic_dimensionality_calls():
    cover = v.build_cover_tree_f64(X, "euclidean")
    vp = vp_tree(X)
    return {
        "local_intrinsic_dimensionality": lambda: v.local_intrinsic_dimensionality_f64(
            X, 8, "alid", distance="euclidean", index=cover),
        "local_intrinsic_dimensionality_vp": lambda: v.local_intrinsic_dimensionality_f64(
            X, 8, "hill", distance="euclidean", index=vp),
    }


def search_calls():
    cover = v.build_cover_tree_f64(X, "euclidean")
    vp = vp_tree(X)
    scan = v.build_linear_scan_f64(X, "euclidean")
    return {
        "build_cover_tree": lambda: v.build_cover_tree_f64(X, "euclidean", 1),
        "build_kd_tree": lambda: v.build_kd_tree_f64(X, "euclidean"),
        "cover_knn": lambda: cover.knn(X, X, "euclidean", 5, False),
        "vp_radius_search": lambda: vp.radius_search(X, X[:40], "euclidean", 1.0, True),
        "linear_scan_knn": lambda: scan.knn(X, X[:30], "euclidean", 4, True),
    }


def evaluation_calls():
    rng = np.random.default_rng(8)
    l1 = rng.integers(0, 4, 200)
    l2 = rng.integers(0, 5, 200)
    labels = (np.arange(len(X)) % 3).astype(np.int64)
    scores = rng.random(200)
    truth = (rng.random(200) < 0.2).astype(np.uint8)
    link = v.slink_f64(XS, "euclidean").to_scipy_linkage()
    return {
        "pair_counting": lambda: v.pair_counting(l1, l2),
        "entropy_measures": lambda: v.entropy_measures(l1, l2),
        "maximum_matching_accuracy": lambda: v.maximum_matching_accuracy(l1, l2),
        "silhouette_score": lambda: v.silhouette_score(X, labels),
        "dbcv_score": lambda: v.dbcv_score(X, labels),
        "c_index_score": lambda: v.c_index_score(X, labels),
        "cophenetic_distance_vector": lambda: v.cophenetic_distance_vector(link),
        "outlier_auroc": lambda: v.outlier_auroc(scores, truth),
        "outlier_pr_curve": lambda: v.outlier_pr_curve(scores, truth),
    }


def pairwise_calls():
    return {
        "pairwise": lambda: v._compute_pairwise_distances_f64(XS, "euclidean"),
        "pairwise_condensed": lambda: v._compute_pairwise_distances_condensed_f64(XS, "cosine"),
    }


FAMILIES = [kmeans_calls, kmedoids_calls, hierarchical_calls, density_calls, em_calls,
            outlier_calls, intrinsic_dimensionality_calls, search_calls, evaluation_calls, pairwise_calls]


def names():
    """Every call name, in table order (builds the inputs: needs the module)."""
    return [name for family in FAMILIES for name in family()]


def build(name):
    for family in FAMILIES:
        calls = family()
        if name in calls:
            return calls[name]
    raise KeyError(name)


def canonical(x):
    """Plain values that are equal exactly when two results are bit for bit equal."""
    if isinstance(x, np.ndarray):
        return ("array", x.dtype.str, x.shape, np.ascontiguousarray(x).tobytes())
    if isinstance(x, (float, np.floating)):
        return ("float", float(x).hex())
    if isinstance(x, np.integer):
        return int(x)
    if x is None or isinstance(x, (bool, int, str, bytes)):
        return x
    if isinstance(x, (tuple, list)):
        return (type(x).__name__, tuple(canonical(e) for e in x))
    if isinstance(x, dict):
        return ("dict", tuple((k, canonical(e)) for k, e in x.items()))
    if sp.issparse(x):
        return ("sparse", canonical(x.toarray()))
    kind = type(x).__name__
    if kind.startswith("OpticsResult"):
        return (kind, canonical([x.ordering(), x.reachability(), x.core_distance(), x.predecessor()]))
    if kind.startswith(("HdbscanHierarchy", "MergeHistory")):
        return (kind, canonical(x.to_scipy_linkage()))
    if kind == "SearchIndex":
        return (kind, canonical(x.knn(X, X[:20], "euclidean", 4, False)))
    raise TypeError(f"no canonical form for {kind}")
