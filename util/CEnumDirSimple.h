#pragma once
// Enumerates one directory (RAII over DIR*). Yields entry names, "." and ".."
// included, in the order readdir returns them.
#include <dirent.h>
#include <string>

namespace zvk {

class CEnumDirSimple {
public:
    explicit CEnumDirSimple(const std::string& dirPath);
    ~CEnumDirSimple();
    CEnumDirSimple(const CEnumDirSimple&) = delete;
    CEnumDirSimple& operator=(const CEnumDirSimple&) = delete;

    bool isOpen() const { return m_pDir != nullptr; }
    // Next entry's full path (directory + "/" + name); empty at the end.
    std::string GetNext();
    // Name of the entry GetNext returned last.
    const std::string& lastName() const { return m_strLastName; }

private:
    DIR* m_pDir = nullptr;
    std::string m_strDir;
    std::string m_strLastName;
};

} // namespace zvk
