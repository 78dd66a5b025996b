/*
 * Exercises the file helpers: CFileUtil's whole-file and line readers, its size and regular-file
 * checks, CFileCom's open/read/close cycle, and CFileLineReader's line splitting. Each test builds
 * its inputs in a UtilTestDir scratch directory, or uses pseudo files under /dev and /proc, and
 * compares the results with fixed expectations. ReadAllLines joins CFileCom and CFileLineReader
 * the way a caller would: open the file first, then hand it to the reader and pull lines until
 * readLine returns false.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <list>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "UtilTestDir.h"
#include "util/CFileCom.h"
#include "util/CFileLineReader.h"
#include "util/CFileUtil.h"

using zvk::CFileCom;
using zvk::CFileLineReader;
using zvk::CFileUtil;

namespace {

TEST(CFileUtil, ReadFileLineToListKeepsNulAndCarriageReturn)
{
    UtilTestDir dir;
    // The length 15 is passed so the embedded NUL stays in the string; the plain C-string
    // constructor would stop after "one".
    const std::string text("one\0two\r\n\nthree", 15);
    std::string path = dir.write("bin.conf", text);
    // Pre-filled with "stale" so the comparison below proves the call replaces the list's contents
    // instead of appending to them.
    std::list<std::string> lines = {"stale"};
    ASSERT_EQ(1, CFileUtil::ReadFileLineToList(path, lines, 1024));
    // Only \n ends a line: the \r before it stays in the first line (8 bytes: "one", NUL, "two",
    // \r), and the empty line between the two \n is kept.
    std::list<std::string> want = {std::string("one\0two\r", 8), "", "three"};
    EXPECT_EQ(want, lines);
}

TEST(CFileUtil, ReadersRefuseWhatIsNotABoundedRegularFile)
{
    UtilTestDir dir;
    std::string fifo = dir.path() + "/fifo";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    // 101 and 100 bytes sit one past and exactly at the bound of 100 used below, which shows the
    // bound is inclusive.
    std::string big = dir.write("big", std::string(101, 'x'));
    std::string exact = dir.write("exact", std::string(100, 'x'));

    // Each row gives a path, a size bound and whether both readers should accept it; the same
    // table drives ReadFileLineToList (1 or 0) and ReadFullFile (true or false).
    const struct {
        std::string path;
        uint64_t bound;
        bool ok;
    } cases[] = {
        {fifo, 1 << 20, false},       // would block without a writer
        {"/dev/zero", 1 << 20, false}, // never ends
        {"/dev/null", 1 << 20, false},
        {dir.path(), 1 << 20, false},  // a directory
        {dir.path() + "/missing", 1 << 20, false},
        {big, 100, false},             // over the bound: refused, not cut
        {exact, 100, true},
    };
    for (const auto& c : cases) {
        std::list<std::string> lines;
        EXPECT_EQ(c.ok ? 1 : 0, CFileUtil::ReadFileLineToList(c.path, lines, c.bound)) << c.path;
        // Pre-set so that a refused read can be shown to leave the output string as it was.
        std::string out = "untouched";
        EXPECT_EQ(c.ok, CFileUtil::ReadFullFile(c.path, out, c.bound)) << c.path;
        if (!c.ok) {
            EXPECT_EQ("untouched", out) << c.path;
        }
    }
}

TEST(CFileUtil, ReadFullFileReadsProcFilesThatReportSizeZero)
{
    std::string out;
    // stat reports size 0 for /proc files, so finding "Pid:" shows the read goes by the data
    // actually returned, not by that size.
    ASSERT_TRUE(CFileUtil::ReadFullFile("/proc/self/status", out, 1 << 20));
    EXPECT_NE(std::string::npos, out.find("Pid:"));
    // Content larger than the bound is refused even when stat says 0.
    EXPECT_FALSE(CFileUtil::ReadFullFile("/proc/self/status", out, 16));
}

TEST(CFileUtil, SizeAndIsFile)
{
    UtilTestDir dir;
    std::string f = dir.write("f", "12345");
    // GetFileSize gives the byte count of an existing file and -1 for a missing one.
    EXPECT_EQ(5, CFileUtil::GetFileSize(f));
    EXPECT_EQ(-1, CFileUtil::GetFileSize(dir.path() + "/none"));
    EXPECT_TRUE(CFileUtil::IsFile(f));
    EXPECT_FALSE(CFileUtil::IsFile(dir.path()));
    // IsFile is false for directories and device nodes, not only for missing paths.
    EXPECT_FALSE(CFileUtil::IsFile("/dev/null"));
}

TEST(CFileCom, OpenRefusesNonRegularFilesWithoutBlocking)
{
    UtilTestDir dir;
    std::string fifo = dir.path() + "/fifo";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    // A FIFO, an endless device, a directory, a missing path and the empty string must each make
    // open return 0 and leave the object closed; the FIFO case would hang if open waited for a
    // writer.
    for (const std::string& p : {fifo, std::string("/dev/zero"), dir.path(), dir.path() + "/none", std::string()}) {
        CFileCom f(p);
        EXPECT_EQ(0, f.open(CFileCom::OpenRead)) << p;
        EXPECT_FALSE(f.isOpen());
    }

    std::string path = dir.write("data", "hello");
    CFileCom f(path);
    ASSERT_EQ(1, f.open(CFileCom::OpenRead));
    EXPECT_EQ(5, f.size());
    // The descriptor stays non-blocking (a pseudo file whose read would wait
    // fails instead) and is close-on-exec.
    EXPECT_NE(0, fcntl(f.fd(), F_GETFL) & O_NONBLOCK);
    EXPECT_NE(0, fcntl(f.fd(), F_GETFD) & FD_CLOEXEC);
    char buf[16];
    EXPECT_EQ(5, f.read(buf, sizeof(buf)));
    // The first read returns all 5 bytes, the second returns 0 at end of file.
    EXPECT_EQ(0, f.read(buf, sizeof(buf)));
    f.close();
    // After close, size and read both report -1.
    EXPECT_EQ(-1, f.size());
    EXPECT_EQ(-1, f.read(buf, sizeof(buf)));
}

// Returns an empty list when open fails, so to a caller an unreadable path looks the same as an
// empty file.
std::list<std::string> ReadAllLines(const std::string& path)
{
    std::list<std::string> out;
    CFileCom f(path);
    if (f.open(CFileCom::OpenRead) != 1) {
        return out;
    }
    CFileLineReader reader(f);
    std::string line;
    while (reader.readLine(line)) {
        out.push_back(line);
    }
    return out;
}

TEST(CFileLineReader, LinesAcrossWindowsAndEndings)
{
    UtilTestDir dir;
    using L = std::list<std::string>;
    // A line that straddles the read window boundary.
    std::string straddle(CFileLineReader::kBufSize - 3, 'a');
    // Expectations: a last line without \n is still returned, \r\n loses its \r but a lone \r
    // stays inside the line, empty input gives no lines, while a single \n gives one empty line.
    const struct {
        std::string text;
        L want;
    } cases[] = {
        {"", L{}},
        {"\n", L{""}},
        {"a\nb", L{"a", "b"}},
        {"a\r\nb\r\n", L{"a", "b"}},
        {"a\n\n\nb\n", L{"a", "", "", "b"}},
        {"x\ry\n", L{"x\ry"}},
        {std::string("n\0ul\n", 5), L{std::string("n\0ul", 4)}},
        {straddle + "bcdef\nnext\n", L{straddle + "bcdef", "next"}},
    };
    // i is incremented inside the write call, before the message is built, so failures name the
    // cases from 1.
    int i = 0;
    for (const auto& c : cases) {
        std::string p = dir.write("f" + std::to_string(i++), c.text);
        EXPECT_EQ(c.want, ReadAllLines(p)) << "case " << i;
    }
}

TEST(CFileLineReader, OverlongLineIsCutAndReadingContinues)
{
    UtilTestDir dir;
    // The line is kMaxLine plus more than three read windows long, so the reader must skip several
    // windows of excess before it reaches the next newline.
    std::string longLine(CFileLineReader::kMaxLine + 3 * CFileLineReader::kBufSize + 17, 'z');
    // Marks the last byte that fits; the cut line must end in this 'E', which shows the first
    // kMaxLine bytes are kept and the rest dropped.
    longLine[CFileLineReader::kMaxLine - 1] = 'E';
    std::string p = dir.write("long", "first\n" + longLine + "\nafter\n");
    std::list<std::string> lines = ReadAllLines(p);
    // Exactly three lines: the skipped tail does not come back as a line of its own, and "after"
    // is still read.
    ASSERT_EQ(3u, lines.size());
    auto it = lines.begin();
    EXPECT_EQ("first", *it++);
    EXPECT_EQ(CFileLineReader::kMaxLine, it->size());
    EXPECT_EQ('E', it->back());
    ++it;
    EXPECT_EQ("after", *it);
}

} // namespace
