// The shared containers of the core library in one include: Vector, Pair,
// List, HashMap, HashSet, Hash64 and the shared value iterators.
#ifndef OXLEN_COMMON_BASE_CONTAINERS_H
#define OXLEN_COMMON_BASE_CONTAINERS_H

#include "common/base/hash_map.h"
#include "common/base/list.h"
#include "common/base/vector.h"

#endif // OXLEN_COMMON_BASE_CONTAINERS_H
