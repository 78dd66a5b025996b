#include "CDirCom.h"

#include <climits>
#include <sys/stat.h>
#include <unistd.h>

#include "CToolUtil.h"

namespace zvk {

namespace {

// `name` joined to the absolute directory `base`, normalised. An absolute
// name stands on its own.
std::string JoinNormalised(const std::string& base, const std::string& name)
{
    if (!name.empty() && name[0] == '/') {
        return CToolUtil::NormalizePath(name);
    }
    if (name.empty()) {
        return base;
    }
    return CToolUtil::NormalizePath(base + "/" + name);
}

bool IsDirectory(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

CDirCom::CDirCom(const std::string& path)
{
    // An absolute path stands on its own: no getcwd(2) for it (configuration
    // readers make one of these per included file).
    if (!path.empty() && path[0] == '/') {
        m_strPath = JoinNormalised("/", path);
        return;
    }
    std::string cwd = currentPath();
    if (cwd.empty()) {
        cwd = "/";
    }
    m_strPath = JoinNormalised(cwd, path);
}

bool CDirCom::exists() const
{
    return IsDirectory(m_strPath);
}

bool CDirCom::cd(const std::string& dirName)
{
    std::string target = JoinNormalised(m_strPath, dirName);
    if (!IsDirectory(target)) {
        return false;
    }
    m_strPath = target;
    return true;
}

bool CDirCom::cdUp()
{
    if (m_strPath == "/") {
        return false;
    }
    m_strPath = CToolUtil::NormalizePath(m_strPath + "/..");
    return true;
}

std::string CDirCom::absolutePath() const
{
    return m_strPath;
}

std::string CDirCom::absoluteFilePath(const std::string& name) const
{
    return JoinNormalised(m_strPath, name);
}

std::string CDirCom::currentPath()
{
    char buf[PATH_MAX + 1]; // getcwd fails (empty answer) beyond PATH_MAX
    if (getcwd(buf, sizeof(buf)) == nullptr) {
        return std::string();
    }
    return std::string(buf);
}

} // namespace zvk
