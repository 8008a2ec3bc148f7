"""Silhouettes and the medoid-silhouette optimisers, on Gaussian blobs with
10 clusters (euclidean distances from _compute_pairwise_distances_f64).

1. _silhouette_* (one thread) and _par_silhouette_* (n_cpu 0, all threads)
   beside sklearn.metrics.silhouette_score(D, labels, metric="precomputed")
   on the same 8,000 x 8,000 matrix, float64 and float32 (targets: at most
   1.0 and at most 0.3), with the peak resident memory each call adds.
2. FasterMSC, FastMSC and PAMMEDSIL from the same random medoids, N = 2,000,
   k = 10: medoid silhouettes and times (target: FasterMSC at most 0.05 of
   PAMMEDSIL's time).
3. One FasterMSC pass at N = 10,000 and 20,000: the ratio (target: at most 4.5).
4. DynMSC from k0 = 20 down to 2 beside FasterMSC run once per k (report).
5. PAMSIL's time per iteration at N = 100 and 200 (report; about 8: cubic).

    python bench/bench_silhouette.py [--sections 1,2,3,4,5]
"""
import argparse
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_kmedoids import start_medoids, timed  # noqa: E402
from common import best_of, gaussian_blobs  # noqa: E402

from revuvu import _vesk  # noqa: E402


def blobs(n, seed=0):
    data, _ = gaussian_blobs(n, 2, 10, seed=seed)
    # gaussian_blobs draws its centres first from the same seed: label each
    # point with its nearest centre.
    centres = np.random.default_rng(seed).uniform(-10, 10, size=(10, 2))
    labels = ((data[:, None, :] - centres[None]) ** 2).sum(-1).argmin(axis=1)
    return data, labels.astype(np.uint64)


def square(data):
    return _vesk._compute_pairwise_distances_f64(data, "euclidean")


def condensed(data):
    return _vesk._compute_pairwise_distances_condensed_f64(data, "euclidean")


def vm_hwm():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmHWM"):
                return int(line.split()[1]) * 1024
    return 0


def peak_added(f):
    """Seconds of the best of three calls, and the resident memory the first
    call adds at its peak (measured first, before memory freed by earlier
    calls could be reused)."""
    with open("/proc/self/clear_refs", "w") as out:
        out.write("5")
    before = vm_hwm()
    f()
    added = vm_hwm() - before
    seconds, value = best_of(f)
    return seconds, value, added


def section_silhouette(n=8000):
    from sklearn.metrics import silhouette_score

    data, labels = blobs(n)
    threads = os.cpu_count()
    print(f"1. silhouette, N = {n}, 10 blobs, par_silhouette with n_cpu 0 ({threads} CPUs)")
    for dtype, suffix in ((np.float64, "f64"), (np.float32, "f32")):
        D = square(data).astype(dtype)
        peer, sk, memk = peak_added(lambda: silhouette_score(D, labels, metric="precomputed"))
        ours1, s1, mem1 = peak_added(lambda: getattr(_vesk, f"_silhouette_{suffix}")(D, labels, False)[0])
        oursp, sp, memp = peak_added(lambda: getattr(_vesk, f"_par_silhouette_{suffix}")(D, labels, 0))
        print(f"   {suffix}: sklearn {peer:.3f} s ({memk / 2**20:.0f} MiB added), "
              f"silhouette {ours1:.3f} s ratio {ours1 / peer:.3f} ({mem1 / 2**20:.1f} MiB), "
              f"par_silhouette {oursp:.3f} s ratio {oursp / peer:.3f} ({memp / 2**20:.1f} MiB); "
              f"scores {s1:.12f} {sp:.12f} {sk:.12f}")


def section_msc(n=2000, k=10):
    dist = condensed(blobs(n)[0])
    meds = start_medoids(n, k)
    print(f"2. N = {n}, k = {k}, random initial medoids")
    rows = {}
    for name in ("fastermsc", "fastmsc", "pammedsil_swap"):
        rows[name] = timed(lambda: getattr(_vesk, f"_{name}_f64")(dist, meds, 1000))
        t, r = rows[name]
        print(f"   {name:15s} {t:8.3f} s  medoid silhouette {r[0]:.6f}  n_iter {r[3]}  n_swap {r[4]}")
    print(f"   FasterMSC / PAMMEDSIL time ratio {rows['fastermsc'][0] / rows['pammedsil_swap'][0]:.4f}")


def section_pass(small=10000, large=20000, k=10):
    times = {}
    for n in (small, large):
        dist = condensed(blobs(n)[0])
        meds = start_medoids(n, k)
        zero, _ = best_of(lambda: _vesk._fastermsc_f64(dist, meds, 0))
        one, _ = best_of(lambda: _vesk._fastermsc_f64(dist, meds, 1))
        times[n] = one - zero
        del dist
    print(f"3. one FasterMSC pass: N = {small} {times[small]:.3f} s, N = {large} {times[large]:.3f} s, "
          f"ratio {times[large] / times[small]:.2f}")


def section_dynmsc(n=2000, k0=20):
    data = blobs(n)[0]
    D, dist = square(data), condensed(data)
    meds = start_medoids(n, k0)
    t_dyn, r = timed(lambda: _vesk._dynmsc_f64(D, meds, 2, 1000))
    t_each = 0.0
    for k in range(2, k0 + 1):
        t, _ = timed(lambda: _vesk._fastermsc_f64(dist, meds[:k], 1000))
        t_each += t
    print(f"4. DynMSC k0 = {k0} down to 2: {t_dyn:.3f} s (best k {r[3]}, silhouette {r[0]:.4f}); "
          f"FasterMSC once per k: {t_each:.3f} s; ratio {t_dyn / t_each:.3f}")


def section_pamsil(k=5):
    per_iter = {}
    for n in (100, 200):
        dist = condensed(blobs(n)[0])
        t, r = timed(lambda: _vesk._pamsil_swap_f64(dist, start_medoids(n, k), 1))
        per_iter[n] = t
    print(f"5. PAMSIL, one iteration, k = {k}: N = 100 {per_iter[100]:.3f} s, N = 200 {per_iter[200]:.3f} s, "
          f"ratio {per_iter[200] / per_iter[100]:.2f}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sections", default="1,2,3,4,5")
    args = parser.parse_args()
    sections = {1: section_silhouette, 2: section_msc, 3: section_pass, 4: section_dynmsc, 5: section_pamsil}
    for s in args.sections.split(","):
        sections[int(s)]()


if __name__ == "__main__":
    main()
