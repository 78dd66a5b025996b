#pragma once
// The two output forms of an inventory: one JSON line per server (the
// result record's own JSON form, plus "InitPid" for container servers), or
// a table for people.
#include <string>
#include <vector>

#include "stInventoryEntry.h"

class CInventoryPrinter {
public:
    // One compact JSON document, without a line feed; empty when the record
    // cannot be written.
    static std::string ToJsonLine(const stInventoryEntry& entry);
    // Header and one block per server; a server with several web roots or
    // configuration files takes several lines.
    static std::string ToTable(const std::vector<stInventoryEntry>& vecEntries);
};
