"""What revuvu does, on generated data: cluster blobs with k-means, score the
clustering against the generating labels, and look up neighbours."""
import time

import numpy as np

from revuvu import _vesk

rng = np.random.default_rng(7)
k, per_blob, d = 5, 4000, 8
truth = np.repeat(np.arange(k), per_blob)
centres_true = rng.uniform(-10, 10, size=(k, d))
data = centres_true[truth] + rng.normal(size=(k * per_blob, d))

print(f"revuvu: {len(_vesk.__all__)} functions and classes; pool threads: {_vesk.get_sarnu_parallelism()}")
print(f"data: {data.shape[0]} points in {d} dimensions, {k} generated blobs")

params = _vesk.KMeansParams(k, max_iter=100, tol=1e-6, seed=42, init="kmeans++")
start = time.perf_counter()
centres, labels, n_iter, inertia, _ = _vesk.lloyd_f64(data, params)
elapsed = time.perf_counter() - start
print(f"lloyd_f64, k-means++ init: {n_iter} iterations, inertia {inertia:.1f}, {elapsed * 1000:.1f} ms")

# The bound-accelerated variants reach the same clustering with far fewer
# distance computations.
for name in ("elkan_f64", "hamerly_f64", "shallot_f64"):
    start = time.perf_counter()
    _, other, iters, _, _ = getattr(_vesk, name)(data, params)
    ms = (time.perf_counter() - start) * 1000
    print(f"{name}: {iters} iterations, {ms:.1f} ms, same labels as lloyd: {bool((other == labels).all())}")

# Purity: the share of points whose cluster's majority blob is their own.
table = np.zeros((k, k), dtype=np.int64)
np.add.at(table, (labels, truth), 1)
print(f"purity against the generating blobs: {table.max(axis=1).sum() / len(truth):.4f}")
print("cluster sizes:", np.bincount(labels, minlength=k).tolist())

index = _vesk.build_kd_tree_f64(data)
idx, dist = index.knn(data, data[:3], "euclidean", 4, True)
print("4 nearest neighbours of the first 3 points (k-d tree):")
for row, (i, dd) in enumerate(zip(idx, dist)):
    print(f"  point {row}: {i.tolist()}  distances {np.round(dd, 3).tolist()}")

sample = data[:5]
print("pairwise manhattan distances of 5 points (condensed):")
print(" ", np.round(_vesk._compute_pairwise_distances_condensed_f64(sample, "manhattan"), 2).tolist())

# --- more families on a smaller sample -----------------------------------
small_idx = rng.choice(len(data), 2000, replace=False)
small, small_truth = data[small_idx], truth[small_idx]

def timed(f, *args, **kwargs):
    start = time.perf_counter()
    out = f(*args, **kwargs)
    return out, (time.perf_counter() - start) * 1000

# Spherical k-means on a sparse matrix (cosine similarity).
import scipy.sparse as sp
unit = np.abs(small) / np.linalg.norm(small, axis=1, keepdims=True)
(sph_centres, sph_labels, sph_iter, _, _), ms = timed(
    _vesk.spherical_hamerly_sparse_f64, sp.csr_matrix(unit), _vesk.KMeansParams(k, seed=1, init="kmeans++"))
print(f"spherical_hamerly_sparse_f64 on a CSR matrix: {sph_iter} iterations, {ms:.1f} ms")

# k-medoids on a condensed dissimilarity vector (this module's lower-triangle order).
square = _vesk._compute_pairwise_distances_f64(small, "euclidean")
condensed = square[np.tril_indices(len(small), -1)].copy()
(loss, med_labels, medoids, _, swaps), ms = timed(
    _vesk._fasterpam_f64, condensed, np.arange(k, dtype=np.uint64), 100)
print(f"_fasterpam_f64: loss {loss:.1f} after {swaps} swaps, medoids {medoids.tolist()}, {ms:.1f} ms")
print(f"  silhouette of the medoid clustering: {_vesk._par_silhouette_f64(square, med_labels, 0):.4f}")

# Hierarchical clustering: Ward through the NN-chain, cut into k clusters.
history, ms = timed(_vesk.nn_chain_f64, small, "ward", "euclidean")
ward_labels = history.cut_by_number_of_clusters(k)
print(f"nn_chain_f64 ward: {len(history)} merges, last height {history.distance()[-1]:.1f}, {ms:.1f} ms")

# DBSCAN through a k-d tree, and a Gaussian mixture fitted by EM.
tree = _vesk.build_kd_tree_f64(small)
db_labels, ms = timed(_vesk.dbscan_f64, small, 2.5, 10, "euclidean", index=tree)
print(f"dbscan_f64: {db_labels.max() + 1} clusters, {(db_labels == -1).sum()} noise points, {ms:.1f} ms")
(weights, _, _, em_labels, _, em_iter, loglik), ms = timed(
    _vesk.diagonal_em_f64, small, k, 1e-6, 2, 100, False, 0.0, False, -np.inf, 0.0, "", 3)
print(f"diagonal_em_f64: {em_iter} iterations, log-likelihood {loglik:.1f}, {ms:.1f} ms")

# Evaluation: every clustering against the generating blobs.
print("adjusted Rand index against the blobs:")
for name, found in (("lloyd", labels[small_idx]), ("spherical", sph_labels), ("fasterpam", med_labels),
                    ("ward", ward_labels), ("dbscan", db_labels), ("em", em_labels)):
    ari = _vesk.pair_counting(small_truth.astype(np.int64), found.astype(np.int64))["adjusted_rand_index"]
    print(f"  {name:10s} {ari:.4f}")
print(f"Davies-Bouldin of the k-means clustering: {_vesk.davies_bouldin(small, labels[small_idx].astype(np.int64)):.4f}")

# Outlier scores: plant a few far points and rank them.
planted = np.vstack([small, rng.uniform(-30, 30, size=(10, d))])
flags = np.r_[np.zeros(len(small)), np.ones(10)].astype(np.uint8)
planted_index = _vesk.build_kd_tree_f64(planted)
print("outlier detectors, AUROC of the 10 planted points:")
for name, call in (("local_outlier_factor", lambda: _vesk.local_outlier_factor_f64(planted, 20, "euclidean", index=planted_index)),
                   ("isolation_forest", lambda: _vesk.isolation_forest_f64(planted, 100, 256, 42))):
    (scores, meta), ms = timed(call)
    print(f"  {name:22s} {_vesk.outlier_auroc(scores, flags):.4f}  ({meta['label']}, {ms:.1f} ms)")

# Intrinsic dimensionality: the data lie in 8 dimensions; a plane embedded in them has 2.
plane = np.zeros((2000, d))
plane[:, :2] = rng.normal(size=(2000, 2))
for name, rows in (("blobs", small), ("plane", plane)):
    lid, _ = _vesk.local_intrinsic_dimensionality_f64(rows, 20, "hill", distance="euclidean",
                                                      index=_vesk.build_kd_tree_f64(rows))
    print(f"median local intrinsic dimensionality of the {name}: {np.median(lid):.2f}")

# HDBSCAN through a vantage-point tree: clusters of uneven density, no eps to choose.
vp = _vesk.build_vp_tree_f64(small, "euclidean")
hierarchy, ms = timed(_vesk.boruvka_searchers_hdbscan_f64, small, 10, distance="euclidean", index=vp)
found = hierarchy.extract_hdbscan(50, False)
hdb_labels = np.full(len(small), -1, dtype=np.int64)
for label, node in enumerate(found["hierarchy"]["nodes"]):
    hdb_labels[node["members"]] = label
ari = _vesk.pair_counting(small_truth.astype(np.int64), hdb_labels)["adjusted_rand_index"]
print(f"boruvka_searchers_hdbscan_f64: {len(set(hdb_labels.tolist()) - {-1})} clusters, "
      f"{(hdb_labels == -1).sum()} noise points, ARI {ari:.4f}, {ms:.1f} ms")
# Single link from the same tree, without a distance matrix.
single, ms = timed(_vesk.boruvka_searchers_single_link_f64, small, vp, "euclidean")
print(f"boruvka_searchers_single_link_f64: {len(single)} merges, {ms:.1f} ms")
