// The appointment bar-graph file DAYBAR.BAR, rebuilt after the occurrence
// file job of a monthly run.
#include "prundex/prundex.h"

namespace prundex {

void rebuild_daybar()
{
}

}  // namespace prundex
