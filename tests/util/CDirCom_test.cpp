/*
 * Tests lexical path handling and file-system helpers: NormalizePath, CFileInfo's name, parent and
 * kind queries, the CDirCom directory cursor, CEnumDirSimple's listing, and the sleep hook. Most
 * cases are tables checked row by row, and the rest build a scratch tree with UtilTestDir. Results
 * are compared as plain strings, so trailing slashes and doubled separators count.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "UtilTestDir.h"
#include "util/CDirCom.h"
#include "util/CEnumDirSimple.h"
#include "util/CFileInfo.h"
#include "util/CToolUtil.h"

using zvk::CDirCom;
using zvk::CEnumDirSimple;
using zvk::CFileInfo;
using zvk::CToolUtil;

namespace {

TEST(CToolUtil, NormalizePathTable)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"/", "/"},
        {"//", "/"},
        {"/a//b/", "/a/b"},
        {"/a/./b/.", "/a/b"},
        {"/a/b/../c", "/a/c"},
        {"/..", "/"},
        {"/../../x", "/x"},
        {"/a/../..", "/"},
        {"a/b/..", "a"},
        {"a/..", "."},
        {"./a", "a"},
        {"../a/../b", "../b"},
        {"../../x", "../../x"},
        {"a/../../b", "../b"},
        {"...", "..."},
        {"/a/..b/.c", "/a/..b/.c"},
    };
    // A ".." above the root of an absolute path is dropped, while on a relative path it is kept.
    // "a/../../b" traces as: a, then .. removes a, then .. with nothing left stays, then b, giving
    // "../b". "a/.." collapses to ".", yet the empty string stays empty, and "...", "..b" and ".c"
    // are ordinary names.
    for (const auto& c : cases) {
        EXPECT_EQ(c.out, CToolUtil::NormalizePath(c.in)) << "'" << c.in << "'";
    }
}

TEST(CToolUtil, ApplicationDirAndSleep)
{
    std::string dir = CToolUtil::GetApplicationDirPath();
    // The directory must be absolute, have no trailing slash and exist.
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ('/', dir[0]);
    EXPECT_NE('/', dir.back());
    EXPECT_TRUE(CFileInfo(dir).isDir());
    CToolUtil::msleep(0); // returns at once
}

TEST(CFileInfo, NameAndParentTable)
{
    const struct {
        const char* path;
        const char* name;
        const char* parent;
        bool relative;
    } cases[] = {
        {"/a/b/c.conf", "c.conf", "/a/b", false},
        {"/a/b/", "", "/a", false},
        {"x", "x", ".", true},
        {"/c", "c", "/", false},
        {"/", "", "/", false},
        {"a/b", "b", "a", true},
        {"a//b", "b", "a", true},
        {"//c", "c", "/", false},
        {"", "", ".", true},
    };
    // A trailing slash yields an empty name and a parent one level up ("/a/b/" gives "/a"). A bare
    // or empty name has "." as its parent and counts as relative, and doubled slashes collapse
    // before the path is split.
    for (const auto& c : cases) {
        CFileInfo fi(c.path);
        EXPECT_EQ(c.name, fi.fileName()) << c.path;
        EXPECT_EQ(c.parent, fi.GetParentDir()) << c.path;
        EXPECT_EQ(c.relative, fi.isRelative()) << c.path;
    }
}

TEST(CFileInfo, KindsAndLinks)
{
    UtilTestDir dir;
    std::string f = dir.write("file", "x");
    std::string link = dir.path() + "/link";
    // The link holds the relative text "file", which resolves against the link's own directory.
    ASSERT_EQ(0, symlink("file", link.c_str()));
    std::string dangling = dir.path() + "/dangling";
    ASSERT_EQ(0, symlink("nowhere", dangling.c_str()));

    CFileInfo fi(f);
    EXPECT_TRUE(fi.exists());
    EXPECT_TRUE(fi.isFile());
    EXPECT_FALSE(fi.isDir());
    EXPECT_FALSE(fi.isSymLink());
    EXPECT_EQ("", fi.symLinkTarget());

    // isFile follows the link while isSymLink does not, and symLinkTarget returns the stored text
    // rather than a resolved path.
    fi.setFile(link);
    EXPECT_TRUE(fi.isFile());
    EXPECT_TRUE(fi.isSymLink());
    EXPECT_EQ("file", fi.symLinkTarget());

    // A dangling link is still a link but does not exist, so exists follows links too.
    fi.setFile(dangling);
    EXPECT_FALSE(fi.exists());
    EXPECT_TRUE(fi.isSymLink());

    fi.setFile(dir.path());
    EXPECT_TRUE(fi.isDir());
    EXPECT_FALSE(fi.isFile());

    // /dev/null exists but is a character device, so isFile is false.
    fi.setFile("/dev/null");
    EXPECT_TRUE(fi.exists());
    EXPECT_FALSE(fi.isFile());
}

TEST(CFileInfo, AbsoluteFilePathUsesWorkingDirectoryLexically)
{
    std::string cwd = CDirCom::currentPath();
    ASSERT_FALSE(cwd.empty());
    EXPECT_EQ("/etc/x", CFileInfo("/etc/../etc/./x").absoluteFilePath());
    // Resolution is purely lexical: "a" does not exist under the working directory, yet
    // "a/./b/c/.." still becomes cwd + "/a/b".
    EXPECT_EQ(CToolUtil::NormalizePath(cwd + "/a/b"), CFileInfo("a/./b/c/..").absoluteFilePath());
}

TEST(CDirCom, CursorMovesWithoutChangingWorkingDirectory)
{
    UtilTestDir dir;
    ASSERT_EQ(0, mkdir((dir.path() + "/sub").c_str(), 0700));
    ASSERT_EQ(0, mkdir((dir.path() + "/sub/deeper").c_str(), 0700));
    dir.write("sub/file", "x");
    const std::string cwd = CDirCom::currentPath();

    // The constructor normalizes its path, so the doubled slash and the trailing "/./" are
    // dropped.
    CDirCom d(dir.path() + "//sub/./");
    EXPECT_TRUE(d.exists());
    EXPECT_EQ(dir.path() + "/sub", d.absolutePath());
    EXPECT_TRUE(d.cd("deeper"));
    EXPECT_EQ(dir.path() + "/sub/deeper", d.absolutePath());
    // A failed cd, whether to a missing name or to a file, leaves the cursor where it was.
    EXPECT_FALSE(d.cd("missing"));
    EXPECT_FALSE(d.cd("../file")); // a file is no directory
    EXPECT_EQ(dir.path() + "/sub/deeper", d.absolutePath());
    EXPECT_TRUE(d.cd(".."));
    EXPECT_EQ(dir.path() + "/sub", d.absolutePath());
    EXPECT_TRUE(d.cd(dir.path()));
    EXPECT_EQ(dir.path(), d.absolutePath());
    // The process's working directory is the same after all the moves above.
    EXPECT_EQ(cwd, CDirCom::currentPath());

    EXPECT_FALSE(CDirCom(dir.path() + "/sub/file").exists());
    EXPECT_FALSE(CDirCom(dir.path() + "/none").exists());
}

TEST(CDirCom, CdUpStopsAtRoot)
{
    CDirCom d("/usr/share");
    EXPECT_TRUE(d.cdUp());
    EXPECT_EQ("/usr", d.absolutePath());
    EXPECT_TRUE(d.cdUp());
    EXPECT_EQ("/", d.absolutePath());
    // At "/", cdUp returns false and the cursor stays put.
    EXPECT_FALSE(d.cdUp());
    EXPECT_EQ("/", d.absolutePath());

    // A cursor on a file climbs to the file's directory.
    CDirCom onFile("/etc/hostname");
    // On a path to a file, the cursor climbs to the file's directory. /etc/hostname is expected to
    // exist on the host.
    EXPECT_TRUE(onFile.cdUp());
    EXPECT_EQ("/etc", onFile.absolutePath());
}

TEST(CDirCom, AbsoluteFilePathTable)
{
    CDirCom d("/srv/www");
    const struct {
        const char* name;
        const char* out;
    } cases[] = {
        {"conf/x.conf", "/srv/www/conf/x.conf"},
        {"./a/../b", "/srv/www/b"},
        {"../../../../etc", "/etc"},
        {"/abs//path/.", "/abs/path"},
        {"", "/srv/www"},
        {"a/", "/srv/www/a"},
    };
    // Names are joined to the base and normalized: ".." past the root stops at "/", an absolute
    // name replaces the base, an empty name gives the base itself, and a trailing slash is
    // dropped.
    for (const auto& c : cases) {
        EXPECT_EQ(c.out, d.absoluteFilePath(c.name)) << c.name;
    }
    EXPECT_EQ("/", CDirCom("/").absolutePath());
    // The root is not doubled when joined, so "x" gives "/x".
    EXPECT_EQ("/x", CDirCom("/").absoluteFilePath("x"));
}

TEST(CDirCom, RelativePathIsTakenAgainstWorkingDirectory)
{
    std::string cwd = CDirCom::currentPath();
    // A default-constructed cursor sits on the working directory.
    EXPECT_EQ(cwd, CDirCom().absolutePath());
    EXPECT_EQ(CToolUtil::NormalizePath(cwd + "/rel/x"), CDirCom("rel/./x").absolutePath());
    EXPECT_EQ("/", CDirCom::systemRoot());
}

TEST(CEnumDirSimple, YieldsFullPathsIncludingDots)
{
    UtilTestDir dir;
    dir.write("a", "");
    dir.write("b.conf", "");
    ASSERT_EQ(0, mkdir((dir.path() + "/d").c_str(), 0700));

    std::set<std::string> seen;
    std::set<std::string> names;
    {
        // The trailing slash on the directory is not doubled in the yielded paths.
        CEnumDirSimple e(dir.path() + "/");
        ASSERT_TRUE(e.isOpen());
        // An empty string marks the end. "." and ".." are listed like any other entry, and
        // lastName is the bare name of the entry just returned.
        for (std::string p = e.GetNext(); !p.empty(); p = e.GetNext()) {
            seen.insert(p);
            names.insert(e.lastName());
        }
        EXPECT_EQ("", e.GetNext()); // stays at the end
    }
    const std::string& b = dir.path();
    EXPECT_EQ((std::set<std::string>{b + "/.", b + "/..", b + "/a", b + "/b.conf", b + "/d"}), seen);
    EXPECT_EQ((std::set<std::string>{".", "..", "a", "b.conf", "d"}), names);

    // A directory that cannot be opened lists nothing: the first GetNext already returns "".
    CEnumDirSimple missing(b + "/none");
    EXPECT_FALSE(missing.isOpen());
    EXPECT_EQ("", missing.GetNext());

    CEnumDirSimple root("/");
    bool sawEtc = false;
    for (std::string p = root.GetNext(); !p.empty(); p = root.GetNext()) {
        // Under "/" the root is not doubled, so the entry reads "/etc".
        sawEtc = sawEtc || p == "/etc";
    }
    EXPECT_TRUE(sawEtc);
}

} // namespace

namespace {
uint32_t g_sleptMs = 0;
// Adds each request to g_sleptMs, so the test sees the total the hook was asked to sleep.
void RecordSleep(uint32_t ms) { g_sleptMs += ms; }
} // namespace

TEST(CToolUtil, SleepHookReplacesAndRestoresSleeping)
{
    g_sleptMs = 0;
    zvk::CToolUtil::SetSleepHookForTest(&RecordSleep);
    zvk::CToolUtil::msleep(250);
    zvk::CToolUtil::msleep(50);
    // Passing nullptr removes the hook. msleep then sleeps for real, and the counter stays at 250
    // + 50 = 300.
    zvk::CToolUtil::SetSleepHookForTest(nullptr);
    EXPECT_EQ(300u, g_sleptMs);
    zvk::CToolUtil::msleep(1); // real sleep again: the hook sees nothing
    EXPECT_EQ(300u, g_sleptMs);
}
