#pragma once
// One inventory of the machine's web servers, done the way the agent does
// it: the process table lists the processes, the container registry knows
// which of them live in containers, and the discovery driver parses host
// servers directly and hands container servers to the finder executable
// that sits beside this program.
#include <cstddef>
#include <string>
#include <vector>

#include "stInventoryEntry.h"

class CWebInventory {
public:
    // Counts of one run, for the operator's summary.
    struct stStats {
        size_t nProcs = 0;        // active records walked
        size_t nContainers = 0;   // containers registered
        size_t nChildrenSkipped = 0; // children running their parent's executable (workers)
    };

    // Runs one inventory. False only when the process table cannot be made.
    // Entries come host first, then container by container, in pid order.
    bool Run(std::vector<stInventoryEntry>& vecEntries);
    const stStats& Stats() const { return m_stats; }

    // Path of the finder the container servers need.
    static std::string FinderPath();

private:
    stStats m_stats;
};
