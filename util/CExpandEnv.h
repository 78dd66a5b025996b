#pragma once
#include <string>

namespace zvk {

class CExpandEnv {
public:
    // Replaces $NAME and ${NAME} by the value of the environment variable
    // (empty when unset); other text is kept as it is.
    static std::string ExpandEnvString(const std::string& text);
};

} // namespace zvk
