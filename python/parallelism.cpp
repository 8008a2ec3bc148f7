// get_sarnu_parallelism(): the thread count of the calling thread's pool.
#include <new>

#include "api/errors.hpp"
#include "api/pool.hpp"
#include "binding/error.hpp"
#include "binding/functions.hpp"

namespace vesk::py {
namespace {

PyObject* get_sarnu_parallelism() {
    ThreadPool* pool = nullptr;
    try {
        pool = &current_pool();
    } catch (const PyError&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw;  // MemoryError: the pool is made again by the next call
    } catch (const std::exception& e) {
        throw InternalFault(std::string("The global thread pool has not been initialized.: ") + e.what());
    }
    return check_new(PyLong_FromUnsignedLongLong(pool->threads()));
}

}  // namespace
}  // namespace vesk::py

VESK_FUNCTION_NOARGS(get_sarnu_parallelism, &vesk::py::get_sarnu_parallelism)
