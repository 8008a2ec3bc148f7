"""What revuvu does, on generated data."""
import numpy as np

from revuvu import _vesk

print(f"revuvu: {len(_vesk.__all__)} functions and classes; pool threads: {_vesk.get_sarnu_parallelism()}")
