// How many cores this process may run on: the default number of reading threads.
#pragma once

namespace tablinor {

// The cores of the calling thread's affinity mask (taskset, a container's cpuset), not every
// core the machine has online: threads beyond them only wait for one another. At least one.
unsigned usableCores();

}  // namespace tablinor
