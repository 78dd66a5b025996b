#pragma once
// Facts about one path. Nothing is cached: every query asks the file system.
#include <string>

namespace zvk {

class CFileInfo {
public:
    explicit CFileInfo(const std::string& path = std::string());
    void setFile(const std::string& path);
    const std::string& path() const { return m_strPath; }

    bool exists() const;      // file, directory or anything else stat() accepts
    bool isFile() const;      // regular file (links followed)
    bool isDir() const;       // directory (links followed)
    bool isSymLink() const;   // the path itself is a symbolic link
    bool isRelative() const;  // does not start with "/"

    // Last component: "/a/b/c.conf" -> "c.conf"; "/a/b/" -> "" ; "x" -> "x".
    std::string fileName() const;
    // Everything before the last "/": "/a/b/c" -> "/a/b", "/c" -> "/",
    // "c" -> "." ; a trailing "/" is dropped first.
    std::string GetParentDir() const;
    // The path made absolute against the current directory and normalised
    // lexically ("." and ".." folded, no symbolic links resolved).
    std::string absoluteFilePath() const;
    // Target text of a symbolic link, empty when the path is not one.
    std::string symLinkTarget() const;

private:
    std::string m_strPath;
};

} // namespace zvk
