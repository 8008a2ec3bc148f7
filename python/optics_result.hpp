// The classes OpticsResultF32 and OpticsResultF64, which own the record of
// one OPTICS run.
#pragma once

#include "binding/classes.hpp"

namespace vesk::py {

template <class T>
ClassObject& optics_result_class();

}  // namespace vesk::py
