// The classes HdbscanHierarchyF32 and HdbscanHierarchyF64, which own the
// record of one HDBSCAN run.
#pragma once

#include "binding/classes.hpp"

namespace vesk::py {

template <class T>
ClassObject& hdbscan_hierarchy_class();

}  // namespace vesk::py
