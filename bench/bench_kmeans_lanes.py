"""Each k-means form with every register width the processor has, beside
the public function.

The testing module's kmeans_run runs the same k-means code with the
kernels forced to 256-bit (avx2) or 512-bit (avx512) lanes; the public
function takes whichever width it chooses for the shape. All from the same
fixed centres, tol 0, --iter iterations, best of --repeat, alternating, in
one process on --threads threads (default 1; pin it, e.g. taskset -c 6).
Columns: seconds per width, 512/256 (above 1: the wide lanes lose), the
public function's seconds and its time over the faster width's.

    python bench/bench_kmeans_lanes.py [--threads N] [--iter I] [--repeat R] [--quick]
"""

import argparse
import os
import platform

from common import best_of
from common import gaussian_blobs as make_data

SHAPES = [(1_000_000, 2, 16), (400_000, 4, 16), (200_000, 8, 32), (200_000, 16, 64), (100_000, 64, 64),
          (50_000, 256, 64)]
FORMS = ["lloyd", "hamerly", "exponion", "shallot", "elkan", "spherical_lloyd", "spherical_hamerly", "spherical_elkan"]
SUFFIX = {"float64": "f64", "float32": "f32"}


def processor():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--threads", type=int, default=1)
    ap.add_argument("--iter", type=int, default=10)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--quick", action="store_true", help="a tenth of the points")
    ap.add_argument("--forms", help="comma-separated subset of " + ",".join(FORMS))
    args = ap.parse_args()
    os.environ["SARNU_NUM_THREADS"] = str(args.threads)
    import numpy as np

    from revuvu import _vesk
    from revuvu import _vesk_testing as t

    def taken(level):
        """The level in force after asking for `level` (kmeans_lanes
        returns the one before)."""
        t.kmeans_lanes(level)
        return t.kmeans_lanes(level)

    before = t.kmeans_lanes("avx512")
    widths = [w for w in ("avx2", "avx512") if taken(w) == w]
    t.kmeans_lanes(before)
    forms = args.forms.split(",") if args.forms else FORMS
    print(f"processor: {processor()}; widths: {', '.join(widths)}; threads={args.threads} "
          f"iterations={args.iter} best of {args.repeat}")
    if "avx512" not in widths:
        print("no AVX-512 on this processor: only the 256-bit lanes are timed")
    print(f"{'form':<18} {'type':<4} {'n':>8} {'d':>4} {'k':>3} "
          + "".join(f"{w + ' s':>10}" for w in widths)
          + f"{'512/256':>9} {'public s':>9} {'pub/best':>9}")
    try:
        for name in forms:
            for dtype in ("float64", "float32"):
                for n, d, k in SHAPES:
                    if args.quick:
                        n //= 10
                    data, init = make_data(n, d, k, dtype)
                    if name.startswith("spherical"):
                        data /= np.linalg.norm(data, axis=1, keepdims=True)
                        init = data[:k].copy()
                    public = getattr(_vesk, f"{name}_{SUFFIX[dtype]}")
                    params = _vesk.KMeansParams(k, max_iter=args.iter, tol=0.0, init=init)
                    best = {w: float("inf") for w in widths + ["public"]}
                    for _ in range(args.repeat):
                        for w in widths:
                            t.kmeans_lanes(w)
                            best[w] = min(best[w], best_of(lambda: t.kmeans_run(name, data, init, args.iter, 0.0),
                                                           1)[0])
                        best["public"] = min(best["public"], best_of(lambda: public(data, params), 1)[0])
                    ratio = best["avx512"] / best["avx2"] if "avx512" in widths else float("nan")
                    fastest = min(best[w] for w in widths)
                    print(f"{name:<18} {SUFFIX[dtype]:<4} {n:>8} {d:>4} {k:>3} "
                          + "".join(f"{best[w]:>10.4f}" for w in widths)
                          + f"{ratio:>9.2f} {best['public']:>9.4f} {best['public'] / fastest:>9.2f}", flush=True)
    finally:
        t.kmeans_lanes(before)


if __name__ == "__main__":
    main()
