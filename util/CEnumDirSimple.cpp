#include "CEnumDirSimple.h"

namespace zvk {

CEnumDirSimple::CEnumDirSimple(const std::string& dirPath) : m_strDir(dirPath)
{
    m_pDir = opendir(dirPath.c_str());
    // "/" joined with a name must not give "//name".
    while (m_strDir.size() > 1 && m_strDir.back() == '/') {
        m_strDir.pop_back();
    }
}

CEnumDirSimple::~CEnumDirSimple()
{
    if (m_pDir != nullptr) {
        closedir(m_pDir);
    }
}

std::string CEnumDirSimple::GetNext()
{
    m_strLastName.clear();
    if (m_pDir == nullptr) {
        return std::string();
    }
    struct dirent* ent = readdir(m_pDir);
    if (ent == nullptr) {
        // Stay open: further calls keep answering "end".
        return std::string();
    }
    m_strLastName = ent->d_name;
    if (m_strDir == "/") {
        return "/" + m_strLastName;
    }
    return m_strDir + "/" + m_strLastName;
}

} // namespace zvk
