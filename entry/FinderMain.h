#pragma once
// Program flow of the finder executable: arguments, environment pairs,
// container entry, discovery, one result line.
#include <cstdint>
#include <string>

// The pid argument: an optional leading "-", then decimal digits up to the
// first non-digit, accumulated with 32-bit wrap-around. No blanks, no "+".
// 0 (also for text not starting with a digit) means invalid.
int32_t ConvertPidArg(const char* pArg);

// NAME=VALUE#*#NAME=VALUE...: each piece with exactly one "=" is set with
// overwrite; other pieces are skipped silently.
void SetEnvPairs(const std::string& strPairs);

// The whole run; returns the exit status (0, or -1 for argument and
// container-entry failures).
int RunFinder(int argc, char** argv);
