/*
 * Checks the mount-table helpers. The three type-list getters append fixed filesystem names to a
 * caller's list. CollectMounts reads a mounts table and gathers the mount points whose type is on
 * a given list, stopping after 17. GetNfsMounts and GetRemoteMounts scan this host's own table.
 * IsPathOnMounts resolves symbolic links and then tests whether a path lies on one of the
 * collected mount points. Fixture tables are read from per-case directories, and temporary files
 * are built for the large-table and symlink cases.
 */
#include "NfsMount.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

// Builds the fixture path for one case, for example "mixed" gives KORVO_FIXTURES_DIR
// "/mounts/mixed/mounts".
std::string Table(const char* kase) { return std::string(KORVO_FIXTURES_DIR "/mounts/") + kase + "/mounts"; }

// Runs a type-list getter on an empty list, so each call returns only the names that getter adds.
std::list<std::string> Types(void (*fn)(std::list<std::string>&))
{
    std::list<std::string> lst;
    fn(lst);
    return lst;
}

} // namespace

TEST(NfsMount, TypeLists)
{
    EXPECT_EQ(Types(GetLocalFsTypes), (std::list<std::string>{"ext2", "ext3", "ext4", "xfs"}));
    EXPECT_EQ(Types(GetNfsFsTypes), (std::list<std::string>{"nfs", "nfs4", "fuse.drimfs", "tmpfs", "devtmpfs",
                                                             "fuse.pelko-fuse", "fuse.s3fs"}));
    EXPECT_EQ(Types(GetRemoteFsTypes),
              (std::list<std::string>{"nfs", "nfs4", "fuse.drimfs", "fuse.pelko-fuse", "fuse.s3fs"}));
    // The getters append rather than replace: "keep" stays in front, and the four local types
    // follow it, giving a size of 5.
    std::list<std::string> appended = {"keep"};
    GetLocalFsTypes(appended);
    EXPECT_EQ(appended.front(), "keep");
    EXPECT_EQ(appended.size(), 5u);
}

TEST(NfsMount, CollectFromFixtureTables)
{
    using Set = std::set<std::string>;
    // Each case pairs a fixture table with a type-list getter and the exact set of mount points
    // expected from it.
    struct {
        const char* kase;
        void (*types)(std::list<std::string>&);
        Set want;
    } cases[] = {
        // Network and memory-backed kinds; cifs, sshfs, ext4 bind mounts and
        // overlay are not collected; "\040" stays as written.
        {"mixed", GetNfsFsTypes,
         Set{"/dev", "/run", "/data", "/srv/old", "/mnt/s3", "/mnt/drim", "/mnt/pelko", "/mnt/my\\040share"}},
        {"mixed", GetRemoteFsTypes, Set{"/data", "/srv/old", "/mnt/s3", "/mnt/drim", "/mnt/pelko", "/mnt/my\\040share"}},
        {"mixed", GetLocalFsTypes, Set{"/", "/srv/www", "/srv/xfs"}},
        // Only single spaces separate fields; runs of spaces are one separator.
        {"separators", GetNfsFsTypes, Set{"/double"}},
    };
    // A fresh set per case, so results from one case cannot leak into the next.
    for (const auto& c : cases) {
        Set got;
        EXPECT_TRUE(CollectMounts(Types(c.types), Table(c.kase), got));
        EXPECT_EQ(got, c.want) << c.kase;
    }

    // The 17th mount point ends the scan: later lines are not read.
    Set many;
    // The set is ordered, so with names t01 to t17 collected, the first and last elements show
    // that the scan stopped exactly at the 17th.
    EXPECT_TRUE(CollectMounts(Types(GetNfsFsTypes), Table("many"), many));
    ASSERT_EQ(many.size(), 17u);
    EXPECT_EQ(*many.begin(), "/mnt/t01");
    EXPECT_EQ(*many.rbegin(), "/mnt/t17");

    // Unreadable table or no types: false, set untouched.
    Set untouched = {"/x"};
    EXPECT_FALSE(CollectMounts(Types(GetNfsFsTypes), Table("missing"), untouched));
    EXPECT_FALSE(CollectMounts({}, Table("mixed"), untouched));
    EXPECT_EQ(untouched, Set{"/x"});
    // Nothing matching: false.
    Set none;
    // A readable table with no line of type "zfs" still returns false, and adds nothing.
    EXPECT_FALSE(CollectMounts({"zfs"}, Table("mixed"), none));
    EXPECT_TRUE(none.empty());
}

TEST(NfsMount, LargeTablesOfContainerHostsAreStillScanned)
{
    // A host running many containers has hundreds of overlay mounts ahead of
    // the memory-backed ones; the table is far larger than 64 KiB.
    char dir[] = "/tmp/korvo-mounts-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/mounts";
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // Each line carries 400 option characters, so 1000 overlay lines come to roughly 450 KB before
    // the one tmpfs line at the end.
    const std::string options(400, 'o');
    for (int i = 0; i < 1000; ++i) {
        fprintf(f, "overlay /var/lib/ct/%04d/merged overlay rw,%s 0 0\n", i, options.c_str());
    }
    fprintf(f, "tmpfs /srv/mem tmpfs rw 0 0\n");
    fclose(f);

    std::set<std::string> got;
    EXPECT_TRUE(CollectMounts(Types(GetNfsFsTypes), path, got));
    // Only the last line matches, so finding it proves the whole table was read and not just its
    // first block.
    EXPECT_EQ(got, std::set<std::string>{"/srv/mem"});
    unlink(path.c_str());
    rmdir(dir);
}

TEST(NfsMount, ScansOfThisHostClearTheSet)
{
    // A stale entry is put in first, to show that the host scans clear the set before filling it.
    std::set<std::string> got = {"/stale"};
    bool any = GetNfsMounts(got);
    // The return value tells only whether anything was found, so it must agree with the set being
    // non-empty.
    EXPECT_EQ(any, !got.empty());
    EXPECT_EQ(got.count("/stale"), 0u);
    // The same 17-mount cap applies to the host scan.
    EXPECT_LE(got.size(), 17u);
    got = {"/stale"};
    any = GetRemoteMounts(got);
    EXPECT_EQ(any, !got.empty());
    EXPECT_EQ(got.count("/stale"), 0u);
}

TEST(NfsMount, PathOnMounts)
{
    const std::set<std::string> data = {"/data"};
    // Matching works on whole path components: "/data/www" and "/data/" are on "/data", but
    // "/database" and "/dat" are not.
    struct {
        const char* path;
        bool want;
    } cases[] = {
        {"/data", true}, {"/data/", true}, {"/data/www", true}, {"/database", false}, {"/dat", false}, {"/", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsPathOnMounts(c.path, data), c.want) << c.path;
    }
    // "/" matches only itself (and paths starting with "//").
    const std::set<std::string> root = {"/"};
    EXPECT_TRUE(IsPathOnMounts("/", root));
    EXPECT_TRUE(IsPathOnMounts("//srv", root));
    EXPECT_FALSE(IsPathOnMounts("/etc", root));
    // With no mount points, no path can match.
    EXPECT_FALSE(IsPathOnMounts("/srv/www", {}));
}

TEST(NfsMount, SymbolicLinksAreResolved)
{
    char tmpl[] = "/tmp/procfacts-mnt-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string base = tmpl;
    // The destructor removes the tree even when an ASSERT returns early. The "(void)!" discards
    // the result of system.
    struct Cleanup {
        std::string d;
        ~Cleanup() { (void)!system(("rm -rf '" + d + "'").c_str()); }
    } cleanup{base};
    ASSERT_EQ(mkdir((base + "/mnt").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((base + "/mnt/www").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((base + "/local").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((base + "/sub").c_str(), 0700), 0);
    ASSERT_EQ(symlink((base + "/mnt/www").c_str(), (base + "/abs").c_str()), 0);
    ASSERT_EQ(symlink("../mnt/www", (base + "/sub/rel").c_str()), 0);    // relative to the link's directory
    ASSERT_EQ(symlink((base + "/local").c_str(), (base + "/elsewhere").c_str()), 0);
    ASSERT_EQ(symlink("mnt", (base + "/dirlink").c_str()), 0);

    // Only base/mnt counts as a mount. base/local and links that lead to it must not match, and a
    // path that does not exist must not match.
    const std::set<std::string> mounts = {base + "/mnt"};
    struct {
        std::string path;
        bool want;
    } cases[] = {
        {base + "/abs", true},         {base + "/abs/", true},   {base + "/sub/rel", true},
        {base + "/dirlink/www", true}, {base + "/elsewhere", false}, {base + "/local", false},
        {base + "/missing", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsPathOnMounts(c.path, mounts), c.want) << c.path;
    }
}
