/*
 * Keeps one process-wide name-to-value map behind a single mutex: Record inserts or overwrites,
 * Get hands back a copy taken under the lock, and ClearForTest empties it.
 */
#include "CAppliedEnv.h"

namespace zvk {

std::mutex CAppliedEnv::s_mtx;
std::map<std::string, std::string> CAppliedEnv::s_map;

void CAppliedEnv::Record(const std::string& name, const std::string& value)
{
    std::lock_guard<std::mutex> lock(s_mtx);
    s_map[name] = value; // a later pair overwrites, as setenv does
}

std::map<std::string, std::string> CAppliedEnv::Get()
{
    std::lock_guard<std::mutex> lock(s_mtx);
    // The map is returned by value, so callers can iterate it without holding s_mtx.
    return s_map;
}

void CAppliedEnv::ClearForTest()
{
    std::lock_guard<std::mutex> lock(s_mtx);
    s_map.clear();
}

} // namespace zvk
