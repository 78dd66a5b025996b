// The line reader: lines and budget with and without a size hint, and a hint
// that is wrong never costs a byte.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "parsers/CConfLineReader.h"
#include "util/CFileCom.h"

namespace {

class CTempFile {
public:
    explicit CTempFile(const std::string& text)
    {
        char name[] = "/tmp/korvo-linereader-XXXXXX";
        int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        if (fd >= 0) {
            ::close(fd);
        }
        m_strPath = name;
        Append(text);
    }
    ~CTempFile() { std::remove(m_strPath.c_str()); }
    void Append(const std::string& text)
    {
        std::ofstream out(m_strPath, std::ios::binary | std::ios::app);
        out << text;
    }
    const std::string& path() const { return m_strPath; }

private:
    std::string m_strPath;
};

std::vector<std::string> ReadAll(const std::string& path, int64_t maxBytes, int64_t sizeHint, bool* pLimit = nullptr)
{
    zvk::CFileCom file(path);
    EXPECT_EQ(1, file.open(zvk::CFileCom::OpenRead));
    CConfLineReader reader(file, maxBytes, sizeHint);
    std::vector<std::string> lines;
    std::string line;
    while (reader.readLine(line)) {
        lines.push_back(line);
    }
    if (pLimit != nullptr) {
        *pLimit = reader.hitLimit();
    }
    return lines;
}

TEST(CConfLineReader, HintsNeverChangeTheLines)
{
    const std::string big(CConfLineReader::kBufSize + 100, 'x');
    const struct {
        const char* name;
        std::string text;
        int64_t maxBytes;
        std::vector<std::string> want;
        bool limit;
    } cases[] = {
        {"plain", "a\nb\r\nc", 1000, {"a", "b", "c"}, false},
        {"trailing newline", "a\n\n", 1000, {"a", ""}, false},
        {"empty", "", 1000, {}, false},
        {"budget cuts", "abc\ndef\n", 5, {"abc", "d"}, true},
        {"budget is the size", "abc\n", 4, {"abc"}, true},
        {"longer than one window", big + "\nz", 1 << 20, {big, "z"}, false},
    };
    for (const auto& c : cases) {
        CTempFile file(c.text);
        const int64_t size = static_cast<int64_t>(c.text.size());
        // No hint, the true size, stale hints below and above it, and 0 as
        // /proc reports: the lines are the same every time.
        for (int64_t hint : {int64_t(-1), size, size / 2, size + 7, int64_t(0)}) {
            bool limit = false;
            EXPECT_EQ(c.want, ReadAll(file.path(), c.maxBytes, hint, &limit)) << c.name << " hint " << hint;
            EXPECT_EQ(c.limit, limit) << c.name << " hint " << hint;
        }
    }
}

TEST(CConfLineReader, ShortReadAtTheHintedSizeEndsTheFile)
{
    CTempFile file("a\nb\n");
    zvk::CFileCom com(file.path());
    ASSERT_EQ(1, com.open(zvk::CFileCom::OpenRead));
    EXPECT_EQ(4, com.sizeAtOpen());
    CConfLineReader hinted(com, 1000, com.sizeAtOpen());
    std::string line;
    ASSERT_TRUE(hinted.readLine(line));
    ASSERT_TRUE(hinted.readLine(line));
    // Bytes that arrive after the hinted end are not asked for: the reader
    // makes no further read(2).
    file.Append("late\n");
    EXPECT_FALSE(hinted.readLine(line));
    EXPECT_EQ(4, hinted.bytesRead());
}

} // namespace
