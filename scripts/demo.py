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
