// OpenBLAS's work buffers, served by us and made sure of before a call.
//
// Each call that multiplies or factorises takes a work buffer (128 MiB and
// a page of address space) through the library's blas_memory_alloc and
// gives it back through blas_memory_free. The library's own allocator is
// unsafe here: when the mapping is refused it tries again forever (the call
// never returns and Ctrl-C cannot end it), and the serial build hands the
// same buffer to two threads that call at once. So the library's calls of
// those two functions are pointed at a free list of buffers of ours.
//
// A call is admitted while no more calls run at once than there are
// buffers; one more first maps a new buffer. When that is refused the call
// waits for a buffer to be free or, when there is none at all, fails with
// std::bad_alloc. Where memory is plentiful the cost is two atomic
// operations a call.
#pragma once

namespace vesk::blas {

// Serves the work buffers of the library behind `handle`, called once
// before any call; false (and no admission control) when its calls cannot
// be redirected.
bool serve_buffers(void* handle);

// A call of OpenBLAS that may take a work buffer, admitted for its scope.
class BufferAdmission {
public:
    BufferAdmission();
    ~BufferAdmission();
    BufferAdmission(const BufferAdmission&) = delete;
    BufferAdmission& operator=(const BufferAdmission&) = delete;
};

}  // namespace vesk::blas
