/*
 * Creates a unique directory under /tmp on construction and removes it recursively on destruction;
 * write places a file in it and returns that file's full path.
 */
#pragma once
// A scratch directory for one test, removed with everything in it.
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

class UtilTestDir {
public:
    UtilTestDir()
    {
        // mkdtemp replaces the trailing XXXXXX in place, so the template must be a writable array.
        char tmpl[] = "/tmp/zvkutil-test-XXXXXX";
        const char* p = mkdtemp(tmpl);
        // On failure the path stays empty, and the destructor then removes nothing.
        m_path = p != nullptr ? p : "";
    }
    ~UtilTestDir()
    {
        if (!m_path.empty()) {
            std::string cmd = "rm -rf '" + m_path + "'";
            (void)!std::system(cmd.c_str());
        }
    }
    UtilTestDir(const UtilTestDir&) = delete;
    // Copying is disabled so that one object alone removes the directory.
    UtilTestDir& operator=(const UtilTestDir&) = delete;

    const std::string& path() const { return m_path; }
    std::string write(const std::string& name, const std::string& content) const
    {
        std::string p = m_path + "/" + name;
        // Binary mode keeps bytes such as NUL and \r as given; the temporary stream closes at the
        // end of the statement.
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }

private:
    std::string m_path;
};
