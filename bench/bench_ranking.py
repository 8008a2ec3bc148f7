"""Outlier-ranking measures beside scikit-learn, in one process, one thread
each side: outlier_auroc beside roc_auc_score and outlier_average_precision
beside average_precision_score, at n = 10^6 with distinct scores and with
scores rounded to three decimals (many ties).

    python bench/bench_ranking.py [--n 1000000] [--repeat 3]
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import best_of  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--n", type=int, default=10**6)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()

    import numpy as np
    from sklearn import metrics

    from revuvu import _vesk

    rng = np.random.default_rng(0)
    labels = (rng.random(args.n) < 0.05).astype(np.uint8)
    print(f"ranking measures, n = {args.n}, best of {args.repeat}, one thread each side")
    print(f"{'case':<40} {'ours s':>8} {'peer s':>8} {'ratio':>6}")
    for scores_name, scores in [("distinct", rng.random(args.n) + labels * 0.3),
                                ("3 decimals", np.round(rng.random(args.n) + labels * 0.3, 3))]:
        for name, ours, peer in [("outlier_auroc", _vesk.outlier_auroc, metrics.roc_auc_score),
                                 ("outlier_average_precision", _vesk.outlier_average_precision,
                                  metrics.average_precision_score)]:
            t_ours, _ = best_of(lambda: ours(scores, labels), args.repeat)
            t_peer, _ = best_of(lambda: peer(labels, scores), args.repeat)
            print(f"{name + ', ' + scores_name:<40} {t_ours:8.4f} {t_peer:8.4f} {t_ours / t_peer:6.3f}")


if __name__ == "__main__":
    main()
