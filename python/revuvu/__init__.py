"""revuvu: data-mining algorithms over NumPy arrays.

The algorithms live in the compiled module ``revuvu._vesk``.
"""
