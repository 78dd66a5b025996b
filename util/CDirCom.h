#pragma once
// A directory cursor: holds a path, never the process's working directory.
// cd and cdUp move the cursor; absolute* resolve names against it.
// Paths are normalised lexically ("." and ".." folded, repeated "/" merged);
// symbolic links are not resolved.
#include <string>

namespace zvk {

class CDirCom {
public:
    // A relative path is taken against the process's working directory.
    explicit CDirCom(const std::string& path = std::string("."));

    bool exists() const;                 // the cursor names a directory
    bool cd(const std::string& dirName); // relative or absolute; false (cursor unchanged) when not a directory
    bool cdUp();                         // false at "/" (cursor unchanged)
    std::string absolutePath() const;    // normalised absolute path of the cursor, no trailing "/" (except "/")
    // `name` joined to the cursor (an absolute `name` is taken as it is), normalised.
    std::string absoluteFilePath(const std::string& name) const;

    static std::string currentPath();    // the process's working directory
    static std::string systemRoot() { return "/"; }

private:
    std::string m_strPath; // always absolute and normalised
};

} // namespace zvk
