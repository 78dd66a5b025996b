#pragma once
// The environment pairs the finder was handed (the container's environment
// as the agent knows it). They are set into the process environment, and
// also remembered here, so that a parser can tell them apart from whatever
// else the process environment holds: in the resident agent nothing is
// remembered and the agent's own environment never stands in for a
// server's.
#include <map>
#include <mutex>
#include <string>

namespace zvk {

class CAppliedEnv {
public:
    static void Record(const std::string& name, const std::string& value);
    static std::map<std::string, std::string> Get();
    static void ClearForTest();

private:
    static std::mutex s_mtx;                              // guards s_map
    static std::map<std::string, std::string> s_map;
};

} // namespace zvk
