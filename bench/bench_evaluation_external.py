"""External measures beside scikit-learn, in one process, single-threaded on
both sides (the measures run on the calling thread):

- pair_counting beside pair_confusion_matrix + adjusted_rand_score and
  entropy_measures beside mutual_info_score + normalized_mutual_info_score,
  at n = 10^6 with 10, 1,000 and 100,000 clusters: time ratio and the peak
  resident memory each side adds (Linux: the high-water mark is reset
  through /proc/self/clear_refs before each call);
- entropy_measures at n = 10,000 (expected mutual information computed)
  beside adjusted_mutual_info_score;
- maximum_matching_accuracy beside contingency_matrix + linear_sum_assignment
  at K = 1,000 clusters.

    python bench/bench_evaluation_external.py [--n 1000000] [--repeat 3]
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import best_of  # noqa: E402


def status(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field):
                return int(line.split()[1]) * 1024
    return 0


def peak_added(f):
    """Bytes of resident memory the call adds at its peak."""
    try:
        with open("/proc/self/clear_refs", "w") as c:
            c.write("5")
    except OSError:
        return float("nan")
    before = status("VmRSS")
    f()
    return status("VmHWM") - before


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--n", type=int, default=10**6)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()

    import numpy as np
    from scipy.optimize import linear_sum_assignment
    from sklearn import metrics
    from sklearn.metrics.cluster import contingency_matrix, pair_confusion_matrix

    from revuvu import _vesk

    def ours_pairs(l1, l2):
        return _vesk.pair_counting(l1, l2)

    def peer_pairs(l1, l2):
        return pair_confusion_matrix(l1, l2), metrics.adjusted_rand_score(l1, l2)

    def ours_entropy(l1, l2):
        return _vesk.entropy_measures(l1, l2)

    def peer_entropy(l1, l2):
        return metrics.mutual_info_score(l1, l2), metrics.normalized_mutual_info_score(l1, l2)

    rng = np.random.default_rng(0)
    n = args.n
    print(f"external measures, n = {n}, best of {args.repeat}, one thread each side")
    print(f"{'case':<34} {'ours s':>8} {'peer s':>8} {'ratio':>6} {'ours MB':>8} {'peer MB':>8}")
    for k in (10, 1000, 100000):
        l1 = rng.integers(0, k, n)
        l2 = rng.integers(0, k, n)
        for name, ours, peer in [("pair_counting", ours_pairs, peer_pairs), ("entropy_measures", ours_entropy, peer_entropy)]:
            t_ours, _ = best_of(lambda: ours(l1, l2), args.repeat)
            t_peer, _ = best_of(lambda: peer(l1, l2), args.repeat)
            m_ours = peak_added(lambda: ours(l1, l2)) / 2**20
            m_peer = peak_added(lambda: peer(l1, l2)) / 2**20
            print(f"{name + ' k=' + str(k):<34} {t_ours:8.4f} {t_peer:8.4f} {t_ours / t_peer:6.3f} {m_ours:8.1f} {m_peer:8.1f}")

    small = 10000
    for k in (10, 100):
        l1 = rng.integers(0, k, small)
        l2 = rng.integers(0, k, small)
        t_ours, _ = best_of(lambda: _vesk.entropy_measures(l1, l2), args.repeat)
        t_peer, _ = best_of(lambda: metrics.adjusted_mutual_info_score(l1, l2), args.repeat)
        print(f"{'entropy_measures+EMI n=1e4 k=' + str(k):<34} {t_ours:8.4f} {t_peer:8.4f} {t_ours / t_peer:6.3f}")

    k, m = 1000, 100000
    l1 = rng.integers(0, k, m)
    l2 = (l1 + (rng.random(m) < 0.3) * rng.integers(0, k, m)) % k

    def peer_matching():
        c = contingency_matrix(l1, l2)
        rows, cols = linear_sum_assignment(-c)
        return c[rows, cols].sum() / m

    t_ours, v_ours = best_of(lambda: _vesk.maximum_matching_accuracy(l1, l2), 1)
    t_peer, v_peer = best_of(peer_matching, 1)
    assert v_ours == v_peer
    print(f"{'max_matching_accuracy K=1000':<34} {t_ours:8.4f} {t_peer:8.4f} {t_ours / t_peer:6.3f}")


if __name__ == "__main__":
    main()
