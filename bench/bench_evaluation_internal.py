"""Internal cluster-validity measures beside scikit-learn.

- silhouette_score beside sklearn.metrics.silhouette_score (n_jobs=-1),
  n = 20,000, d = 16, 10 clusters, all pool threads;
- davies_bouldin and variance_ratio beside davies_bouldin_score and
  calinski_harabasz_score, n = 10^6, d = 16, 50 clusters;
- cophenetic_distance_vector beside scipy.cluster.hierarchy.cophenet of
  an average-linkage matrix, n = 10,000: time and peak memory;
- c_index_score at n = 5,000: time and peak memory (it keeps all pair
  distances; no library computes it).

Prints the best of `--repeat` times and the ratio ours / theirs. Peak
memory is measured in a process of its own: the growth of the peak
resident set over the one after the data was made.

    python bench/bench_evaluation_internal.py [--repeat 3] [--scale 1.0]
"""
import argparse
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import best_of  # noqa: E402


def blobs(n, d, k, seed=0):
    import numpy as np

    rng = np.random.default_rng(seed)
    centres = rng.uniform(-10, 10, size=(k, d))
    labels = rng.integers(0, k, size=n).astype(np.int64)
    return centres[labels] + rng.normal(scale=4.0, size=(n, d)), labels


PEAK_PROBE = """
def status(key):
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith(key + ":"))
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")  # the peak resident set starts again from the current one
before = status("VmRSS")
"""


def peak_growth(setup, run):
    """Growth of the peak resident set (MiB) while `run` executes after
    `setup`, in a fresh process (the peak is reset between the two)."""
    script = (
        "import sys; sys.path.insert(0, %r)\n" % os.path.dirname(os.path.abspath(__file__))
        + "from bench_evaluation_internal import blobs\nimport numpy as np\nfrom revuvu import _vesk\n"
        + setup + PEAK_PROBE + run + "\nprint((status('VmHWM') - before) / 1024)\n"
    )
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True, cwd="/")
    return float(out.stdout.strip())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--scale", type=float, default=1.0, help="multiplies every n")
    args = parser.parse_args()

    from sklearn.metrics import calinski_harabasz_score, davies_bouldin_score, silhouette_score

    from revuvu import _vesk

    threads = _vesk.get_sarnu_parallelism()
    print(f"pool threads: {threads}; scikit-learn with n_jobs=-1 where it has the option")

    n = int(20_000 * args.scale)
    X, y = blobs(n, 16, 10)
    ours, a = best_of(lambda: _vesk.silhouette_score(X, y), args.repeat)
    theirs, b = best_of(lambda: silhouette_score(X, y, n_jobs=-1), args.repeat)
    print(f"silhouette_score      n={n:>8} d=16 k=10  ours {ours:8.3f} s  sklearn {theirs:8.3f} s  "
          f"ratio {ours / theirs:.3f}  (|diff| {abs(a['mean'] - b):.1e})")

    n = int(1_000_000 * args.scale)
    X, y = blobs(n, 16, 50)
    for name, peer in [("davies_bouldin", davies_bouldin_score), ("variance_ratio", calinski_harabasz_score)]:
        f = getattr(_vesk, name)
        ours, a = best_of(lambda: f(X, y), args.repeat)
        theirs, b = best_of(lambda: peer(X, y), args.repeat)
        print(f"{name:<21} n={n:>8} d=16 k=50  ours {ours:8.3f} s  sklearn {theirs:8.3f} s  "
              f"ratio {ours / theirs:.3f}  (rel diff {abs(a - b) / abs(b):.1e})")
    del X, y

    from scipy.cluster.hierarchy import cophenet, linkage

    n = int(10_000 * args.scale)
    X, _ = blobs(n, 8, 10)
    Z = linkage(X, "average")
    ours, _ = best_of(lambda: _vesk.cophenetic_distance_vector(Z), args.repeat)
    theirs, _ = best_of(lambda: cophenet(Z), args.repeat)
    make = f"from scipy.cluster.hierarchy import linkage, cophenet\nX, _ = blobs({n}, 8, 10)\nZ = linkage(X, 'average')\n"
    mib_ours = peak_growth(make, "_vesk.cophenetic_distance_vector(Z)")
    mib_theirs = peak_growth(make, "cophenet(Z)")
    print(f"cophenetic_distance_vector n={n:>5}      ours {ours:8.3f} s  scipy   {theirs:8.3f} s  "
          f"ratio {ours / theirs:.3f}  peak growth {mib_ours:.0f} MiB vs {mib_theirs:.0f} MiB")
    del X, Z

    n = int(5_000 * args.scale)
    X, y = blobs(n, 16, 10)
    ours, _ = best_of(lambda: _vesk.c_index_score(X, y), args.repeat)
    mib = peak_growth(f"X, y = blobs({n}, 16, 10)\n", "_vesk.c_index_score(X, y)")
    print(f"c_index_score         n={n:>8} d=16 k=10  ours {ours:8.3f} s  peak growth {mib:.0f} MiB "
          f"({n * (n - 1) // 2 * 8 / 2**20:.0f} MiB of pair distances)")


if __name__ == "__main__":
    main()
