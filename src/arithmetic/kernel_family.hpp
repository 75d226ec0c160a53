// What the generated translation units of the kernel table share: the rows one family adds at one
// count (kernel_shapes.cmake lists them), each a shape and the maker of its form.
#pragma once

#include <memory>
#include <vector>

#include "arithmetic.hpp"

namespace dorvik {

// A row's maker as a function pointer: a lambda without captures, its kernels fixed by the
// template arguments around it.
using KernelRows = std::vector<KernelRow>;

}  // namespace dorvik
