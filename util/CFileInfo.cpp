/*
 * Answers questions about one stored path string. Each type test calls stat, or lstat for links,
 * afresh. The name, parent and absolute forms are worked out from the text, and only the absolute
 * form consults the working directory. An empty path fails every type test.
 */
#include "CFileInfo.h"

#include <climits>
#include <sys/stat.h>
#include <unistd.h>

#include "CDirCom.h"
#include "CToolUtil.h"

namespace zvk {

CFileInfo::CFileInfo(const std::string& path) : m_strPath(path) {}

void CFileInfo::setFile(const std::string& path)
{
    m_strPath = path;
}

bool CFileInfo::exists() const
{
    struct stat st;
    return !m_strPath.empty() && stat(m_strPath.c_str(), &st) == 0;
}

bool CFileInfo::isFile() const
{
    struct stat st;
    return !m_strPath.empty() && stat(m_strPath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool CFileInfo::isDir() const
{
    struct stat st;
    return !m_strPath.empty() && stat(m_strPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CFileInfo::isSymLink() const
{
    struct stat st;
    // lstat inspects the link itself; stat, used by the other tests, would follow it.
    return !m_strPath.empty() && lstat(m_strPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool CFileInfo::isRelative() const
{
    return m_strPath.empty() || m_strPath[0] != '/';
}

std::string CFileInfo::fileName() const
{
    size_t slash = m_strPath.rfind('/');
    if (slash == std::string::npos) {
        return m_strPath;
    }
    return m_strPath.substr(slash + 1);
}

std::string CFileInfo::GetParentDir() const
{
    std::string p = m_strPath;
    // Drop trailing "/" but keep a lone "/".
    while (p.size() > 1 && p.back() == '/') {
        p.pop_back();
    }
    size_t slash = p.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    // "/c" and "//c" both have "/" as their parent.
    size_t end = slash;
    // Steps back over a run of slashes, so "/a//c" gives "/a". Reaching index 0 means only slashes
    // came before the name.
    while (end > 0 && p[end - 1] == '/') {
        --end;
    }
    if (end == 0) {
        return "/";
    }
    return p.substr(0, end);
}

std::string CFileInfo::absoluteFilePath() const
{
    if (m_strPath.empty()) {
        return std::string();
    }
    if (!isRelative()) {
        return CToolUtil::NormalizePath(m_strPath);
    }
    // When getcwd fails, currentPath is empty, so the text "/" + path is what gets normalised.
    return CToolUtil::NormalizePath(CDirCom::currentPath() + "/" + m_strPath);
}

std::string CFileInfo::symLinkTarget() const
{
    if (m_strPath.empty()) {
        return std::string();
    }
    char buf[PATH_MAX + 1]; // link text longer than PATH_MAX is cut
    // readlink does not NUL-terminate, so the returned count builds the string. Any failure,
    // including a path that is not a link, gives empty.
    ssize_t n = readlink(m_strPath.c_str(), buf, PATH_MAX);
    if (n <= 0) {
        return std::string();
    }
    return std::string(buf, static_cast<size_t>(n));
}

} // namespace zvk
