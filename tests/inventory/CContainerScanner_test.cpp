/*
 * Checks the container scanner's parsers against fixed strings and a fixture file, then runs a
 * real scan of this process against the live /proc. The parser cases pin down which NSpid field
 * counts, which mounts are kept and which mount points go into the set, and how an environ buffer
 * splits on NUL bytes. The last test links Scan, NsOf, Register and DockerMng: a pid in the
 * scanner's own namespace yields no namespace and registers nothing.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ModuleMetadata/korvoProcMng/DockerMng.h"
#include "inventory/CContainerScanner.h"

TEST(CContainerScanner, InnermostNsPid)
{
    struct Case {
        std::string status;
        bool ok;
        uint32_t pid;
    };
    // The NSpid line lists the pid from the outermost namespace inward, and the last field is
    // taken: "9000\t120\t1" gives 1. A status with no NSpid line, or an empty one, fails and pid
    // stays 0. A key that only ends in "NSpid" does not match.
    const Case cases[] = {
        {"Name:\tsleep\nPid:\t4242\nNSpid:\t4242\t1\nNSpgid:\t4242\t1\n", true, 1},
        {"Name:\tnginx\nNSpid:\t5000\t37\n", true, 37},
        {"NSpid:\t9000\t120\t1\n", true, 1},  // nested: the innermost counts
        {"Name:\tbash\nNSpid:\t77\n", true, 77},
        {"Name:\told kernel\nPid:\t77\n", false, 0},
        {"NSpid:\t\n", false, 0},
        {"XNSpid:\t1\n", false, 0},
    };
    for (const auto& c : cases) {
        uint32_t pid = 0;
        EXPECT_EQ(CContainerScanner::ParseInnermostNsPid(c.status, pid), c.ok) << c.status;
        EXPECT_EQ(pid, c.pid) << c.status;
    }
}

TEST(CContainerScanner, MountInfoGivesMountsAndNetworkOrMemoryPaths)
{
    std::ifstream in(std::string(KORVO_FIXTURES_DIR) + "/inventory/mountinfo/container.txt");
    std::stringstream text;
    text << in.rdbuf();
    std::vector<std::pair<std::string, std::string>> mounts;
    std::set<std::string> nfs;
    CContainerScanner::ParseMountInfo(text.str(), mounts, nfs);
    // Mounts come out in the fixture's line order. The mount point keeps the escaped "\040"
    // exactly as mountinfo writes it, without decoding it.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"/dev/sda1", "/"},         {"/dev/sda1", "/usr"},         {"udev", "/dev"},
        {"tmpfs", "/dev/shm"},      {"tmpfs", "/srv/tmp\\040web"}, {"10.0.0.2:/export", "/mnt/share"},
        {"proc", "/proc"},
    };
    EXPECT_EQ(mounts, expected);
    // udev, tmpfs and the NFS export land in the set. The disk mounts and proc do not.
    EXPECT_EQ(nfs, (std::set<std::string>{"/dev", "/dev/shm", "/mnt/share", "/srv/tmp\\040web"}));
}

TEST(CContainerScanner, SplitEnviron)
{
    // The length 33 includes the literal's own trailing NUL, so the buffer ends in a NUL. Neither
    // the empty piece between the two NULs nor the final NUL yields an entry.
    const std::string env("PATH=/usr/bin\0HOME=/root\0\0LAST=1", 33);
    EXPECT_EQ(CContainerScanner::SplitEnviron(env),
              (std::vector<std::string>{"PATH=/usr/bin", "HOME=/root", "LAST=1"}));
    EXPECT_TRUE(CContainerScanner::SplitEnviron(std::string()).empty());
}

// Against this machine's /proc: this test process is in our own namespace
// and never becomes a container; nothing is registered without others.
TEST(CContainerScanner, OwnNamespaceIsTheHost)
{
    CContainerScanner scanner;
    scanner.Scan({static_cast<uint32_t>(getpid())});
    EXPECT_FALSE(scanner.OwnNsId().empty());
    EXPECT_TRUE(scanner.Namespaces().empty());
    EXPECT_EQ(scanner.NsOf(static_cast<uint32_t>(getpid())), scanner.OwnNsId());
    DockerMng docker;
    // Register returns how many entries it added. With nothing added, getAllDockerIds reports
    // false.
    EXPECT_EQ(scanner.Register(docker), 0u);
    std::list<std::string> ids;
    EXPECT_FALSE(docker.getAllDockerIds(ids));
}
