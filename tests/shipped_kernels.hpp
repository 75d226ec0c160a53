// The kernel set of a shape as the table's row holds it: the objects the program runs, compiled
// once in the kernel library, so that a product test neither compiles kernels of its own nor
// checks a body other than the one that ships. A shape the table leaves out is a failure.
#pragma once

#include <stdexcept>
#include <typeinfo>

#include "arithmetic.hpp"

namespace dorvik_test {

template <class Shape>
const typename Shape::Kernels& shipped_kernels(const dorvik::KernelShape& shape) {
  const dorvik::KernelRow* row = dorvik::find_kernels(shape);
  if (row == nullptr || row->kernels == nullptr || row->kernels_type == nullptr ||
      *row->kernels_type != typeid(typename Shape::Kernels)) {
    throw std::logic_error("the kernel table holds no kernels of this lane shape for " + dorvik::shape_name(shape));
  }
  return *static_cast<const typename Shape::Kernels*>(row->kernels);
}

}  // namespace dorvik_test
