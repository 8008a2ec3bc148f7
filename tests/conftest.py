import os
import sys

# Import the installed package, never the source tree.
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path[:] = [p for p in sys.path if os.path.abspath(p or os.getcwd()) != ROOT]


# Tests that ask for impossible sizes on purpose, or for more than a memory
# limit they set, by file and function: the sanitizer's allocator ends the
# process on them, so scripts/sanitize.sh skips the tests marked huge_alloc.
HUGE_ALLOC = {
    "test_bounded_kmeans.py": {"test_arrays_that_cannot_exist_raise_memory_error",
                               "test_bound_matrix_beyond_memory_raises_memory_error"},
    "test_em.py": {"test_responsibilities_beyond_memory_are_memory_error"},
    "test_evaluation_external.py": {"test_all_distinct_labels_use_memory_proportional_to_n"},
    "test_evaluation_internal.py": {"test_quadratic_allocations_raise_memory_error"},
    "test_hierarchical_bodies.py": {"test_a_working_matrix_beyond_memory_is_a_memory_error"},
    "test_kmeans_variants.py": {"test_clusters_that_cannot_exist_raise_memory_error_before_seeding"},
    "test_kmedoids.py": {"test_a_condensed_copy_beyond_memory_is_memory_error"},
    "test_lloyd_family.py": {"test_blas_lloyd_needs_no_point_centre_matrix"},
    "test_search.py": {"test_huge_k_fails_cleanly"},
    "test_spherical.py": {"test_sizes_that_cannot_exist_raise_memory_error"},
}


def pytest_collection_modifyitems(config, items):
    import pytest

    for item in items:
        if getattr(item, "originalname", None) in HUGE_ALLOC.get(os.path.basename(str(item.fspath)), ()):
            item.add_marker(pytest.mark.huge_alloc)
