"""k-medoids beside each other and beside BanditPAM.

Float64 euclidean distances of Gaussian blobs in the program's condensed
order (from _compute_pairwise_distances_condensed_f64), the same random
initial medoids for every contender of a section:

1. FasterPAM, FastPAM1 and PAM SWAP at N = 2,000, k = 20: losses and time
   ratios (target: FasterPAM within 0.5% of PAM SWAP's loss, at most 0.02
   of its time).
2. One FasterPAM pass at N = 10,000 and 20,000: the ratio of the pass times
   (target: at most 4.5, quadratic per pass).
3. par_fasterpam with all threads beside rand_fasterpam with the same seed
   at N = 20,000 (target: a speed-up of at least half the thread count).
4. BanditPAM (if installed: pip install banditpam), its default algorithm
   with the L2 loss, N = 20,000, k = 10, beside our condensed matrix plus
   par_fasterpam (target: at most 0.5 of its time, loss within 0.5%).
5. FasterPAM beside par_fasterpam with pools of 1, 2 and 8 threads (n_cpu)
   at N = 10,000 points of 20 clusters in 8-d, k = 20, the same initial
   medoids; interleaved, best of --repeat (target: par_fasterpam at least
   2.5 x faster at 8 threads, never slower at 2). par_fasterpam's medoids
   and labels are checked against rand_fasterpam with the same seed.

    python bench/bench_kmedoids.py [--sections 1,2,3,4,5] [--large 20000] [--repeat 3]
"""
import argparse
import os
import sys
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import gaussian_blobs  # noqa: E402

from revuvu import _vesk  # noqa: E402


def timed(f):
    t0 = time.perf_counter()
    value = f()
    return time.perf_counter() - t0, value


def points(n, seed=0):
    data, _ = gaussian_blobs(n, 2, 10, seed=seed)
    return data


def start_medoids(n, k, seed=1):
    return np.random.default_rng(seed).choice(n, k, replace=False).astype(np.uint64)


def euclidean_loss(x, medoids):
    """The summed distance of every point to its nearest medoid."""
    centres = x[np.asarray(medoids, dtype=np.int64)]
    return float(np.sqrt(((x[:, None, :] - centres[None, :, :]) ** 2).sum(-1)).min(axis=1).sum())


def section_swap_families(n=2000, k=20):
    dist = _vesk._compute_pairwise_distances_condensed_f64(points(n), "euclidean")
    meds = start_medoids(n, k)
    rows = {}
    for name in ("fasterpam", "fastpam1", "pam_swap"):
        rows[name] = timed(lambda: getattr(_vesk, f"_{name}_f64")(dist, meds, 1000))
    print(f"1. N = {n}, k = {k}, random initial medoids")
    base_t, base = rows["pam_swap"]
    for name, (t, r) in rows.items():
        print(f"   {name:10s} loss {r[0]:.6f} ({(r[0] / base[0] - 1) * 100:+.3f}% vs PAM SWAP)  "
              f"{t:8.3f} s  ratio {t / base_t:.4f}  iterations {r[3]}, swaps {r[4]}")


def section_pass_scaling(sizes=(10000, 20000), k=20):
    """The time of the first pass: a run with max_iter = 1 less one with
    max_iter = 0 (the copy and the initial assignment), after a warm-up."""
    times = []
    print("2. one FasterPAM pass: time(max_iter = 1) - time(max_iter = 0)")
    for n in sizes:
        dist = _vesk._compute_pairwise_distances_condensed_f64(points(n), "euclidean")
        meds = start_medoids(n, k)
        _vesk._fasterpam_f64(dist, meds, 0)
        t0, _ = timed(lambda: _vesk._fasterpam_f64(dist, meds, 0))
        t1, r = timed(lambda: _vesk._fasterpam_f64(dist, meds, 1))
        del dist
        times.append(t1 - t0)
        print(f"   N = {n:6d}: pass {t1 - t0:.3f} s (copy and assignment {t0:.3f} s), {r[4]} swaps")
    print(f"   ratio {times[1] / times[0]:.2f} (N ratio {sizes[1] / sizes[0]:.1f}; quadratic would be "
          f"{(sizes[1] / sizes[0]) ** 2:.1f})")


def section_parallel(n=20000, k=20, seed=3):
    dist = _vesk._compute_pairwise_distances_condensed_f64(points(n), "euclidean")
    meds = start_medoids(n, k)
    threads = _vesk.get_sarnu_parallelism()
    t_seq, seq = timed(lambda: _vesk._rand_fasterpam_f64(dist, meds, 100, seed))
    t_par, par = timed(lambda: _vesk._par_fasterpam_f64(dist, meds, 100, seed, 0))
    print(f"3. N = {n}, k = {k}, seed {seed}")
    print(f"   rand_fasterpam {t_seq:.3f} s, loss {seq[0]:.6f}, {seq[3]} iterations")
    print(f"   par_fasterpam  {t_par:.3f} s, loss {par[0]:.6f}, {par[3]} iterations, {threads} threads")
    print(f"   speed-up {t_seq / t_par:.2f} (target at least {threads / 2:.1f})")


def section_banditpam(n=20000, k=10, seed=3):
    try:
        import banditpam
    except ImportError:
        print("4. BanditPAM not installed: skipped")
        return
    x = points(n)
    t_dist, dist = timed(lambda: _vesk._compute_pairwise_distances_condensed_f64(x, "euclidean"))
    t_par, par = timed(lambda: _vesk._par_fasterpam_f64(dist, start_medoids(n, k), 100, seed, 0))
    del dist
    model = banditpam.KMedoids(n_medoids=k)
    t_bp, _ = timed(lambda: model.fit(x, "L2"))
    bp_loss = euclidean_loss(x, model.medoids)
    ours = t_dist + t_par
    print(f"4. N = {n}, k = {k}; BanditPAM's algorithm '{model.algorithm}', "
          f"{banditpam.get_max_threads()} threads; ours {_vesk.get_sarnu_parallelism()} threads")
    print(f"   ours: condensed matrix {t_dist:.3f} s + par_fasterpam {t_par:.3f} s = {ours:.3f} s, loss {par[0]:.4f}"
          f" (recomputed {euclidean_loss(x, par[2]):.4f})")
    print(f"   BanditPAM: {t_bp:.3f} s, loss {bp_loss:.4f}")
    print(f"   time ratio {ours / t_bp:.3f}, loss {(par[0] / bp_loss - 1) * 100:+.3f}%")


def section_par_pools(n=10000, k=20, seed=1, repeat=3, pools=(1, 2, 8)):
    data, _ = gaussian_blobs(n, 8, 20, seed=0)
    dist = _vesk._compute_pairwise_distances_condensed_f64(data, "euclidean")
    meds = start_medoids(n, k)
    best = {}
    runs = [("fasterpam", lambda: _vesk._fasterpam_f64(dist, meds, 100))]
    runs += [(f"par {p}", lambda p=p: _vesk._par_fasterpam_f64(dist, meds, 100, seed, p)) for p in pools]
    results = {}
    for _ in range(repeat):
        for name, f in runs:
            t, results[name] = timed(f)
            best[name] = min(best.get(name, float("inf")), t)
    expected = _vesk._rand_fasterpam_f64(dist, meds, 100, seed)
    base = best["fasterpam"]
    r = results["fasterpam"]
    print(f"5. N = {n}, d = 8, k = {k}; par_fasterpam seed {seed}, pool size from n_cpu")
    print(f"   fasterpam          {base:.3f} s, loss {r[0]:.6f}, {r[3]} iterations, {r[4]} swaps")
    for p in pools:
        r = results[f"par {p}"]
        same = np.array_equal(r[1], expected[1]) and np.array_equal(r[2], expected[2])
        print(f"   par_fasterpam n_cpu {p}: {best[f'par {p}']:.3f} s, speed-up {base / best[f'par {p}']:.2f}, "
              f"loss {r[0]:.6f}, {r[3]} iterations, {r[4]} swaps, "
              f"{'the swaps of' if same else 'DIFFERENT from'} rand_fasterpam")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sections", default="1,2,3,4,5")
    parser.add_argument("--large", type=int, default=20000)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    chosen = set(args.sections.split(","))
    print(f"peak memory of the condensed copy at N = {args.large}: "
          f"{args.large * (args.large - 1) // 2 * 8 / 2**30:.2f} GiB (float64)")
    if "1" in chosen:
        section_swap_families()
    if "2" in chosen:
        section_pass_scaling((args.large // 2, args.large))
    if "3" in chosen:
        section_parallel(args.large)
    if "4" in chosen:
        section_banditpam(args.large)
    if "5" in chosen:
        section_par_pools(repeat=args.repeat)


if __name__ == "__main__":
    main()
