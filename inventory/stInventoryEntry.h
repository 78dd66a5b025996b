#pragma once
// One web server found by the inventory.
#include <cstdint>
#include <string>

#include "discovery/stWebSvrRootConf.h"

struct stInventoryEntry {
    stWebSvrRootConf conf;       // web roots of container servers are host paths
    uint32_t nInitPid = 0;       // host pid of the container's initial process; 0 on the host
};
