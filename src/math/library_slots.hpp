// Redirecting a loaded library's calls of one of its own functions.
#pragma once

namespace vesk {

// Points every relocation slot (PLT or GOT entry) through which the library
// behind `handle` calls the function `name` at `target`, and returns how
// many were changed: 0 when the library binds its calls directly. With a
// null `target` nothing is changed and the slots are only counted.
int redirect_calls(void* handle, const char* name, void* target);

}  // namespace vesk
