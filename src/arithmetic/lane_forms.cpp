// The lane form's steps for each shape of values, compiled once for every kernel of that shape.
#include "lanes_form.hpp"
#include "montgomery_ifma.hpp"
#include "montgomery_lanes.hpp"

namespace dorvik {

#if defined(__x86_64__)

template class LanesForm<AvxLanes<1>>;
template class LanesForm<AvxLanes<2>>;
template class LanesForm<AvxLanes<3>>;
template class LanesForm<RunSizedLanes>;
template class LanesForm<IfmaShape<1>>;
template class LanesForm<IfmaShape<2>>;
template class LanesForm<IfmaShape<4>>;
template class LanesForm<IfmaRunSizedShape>;

#endif

}  // namespace dorvik
