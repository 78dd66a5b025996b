/*
 * Tests the /proc readers and parsers declared in Proc_linux.h. The pure parsers run over tables
 * of input bytes with their expected results. The file readers work on a temporary directory.
 * FIFOs and directories placed where proc files would be are checked inside a child process, the
 * pid readers after a chroot into a fake tree. The live tests start children through CChild and
 * compare what the readers report with what libc and stat return in this process.
 */
#include "Proc_linux.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "BootTime.h"
#include "ProcFactsTestUtil.h"

using procfacts_test::CChild;
using procfacts_test::CLogCapture;

namespace {

// Keeps exactly n bytes, so embedded NULs survive where constructing from a C string would stop at
// the first one.
std::string Bytes(const char* s, size_t n) { return std::string(s, n); }

// Makes a fresh directory from the mkdtemp template and deletes it with its contents when the
// object goes away; path holds the name mkdtemp filled in.
struct TempDir {
    TempDir()
    {
        char tmpl[] = "/tmp/procfacts-XXXXXX";
        path = mkdtemp(tmpl);
    }
    // The path is single-quoted for the shell, and the result of system is discarded.
    ~TempDir() { (void)!system(("rm -rf '" + path + "'").c_str()); }
    std::string path;
};

// Binary mode and a fresh stream truncate any earlier content, so NULs and empty data are written
// as given.
void WriteFile(const std::string& path, const std::string& data)
{
    std::ofstream(path, std::ios::binary) << data;
}

// Resolves symlinks so an expected exe path compares equal to the resolved path the exe readers
// report; yields an empty string if resolution fails.
std::string RealPath(const char* p)
{
    char buf[PATH_MAX];
    return realpath(p, buf) ? buf : "";
}

// A realistic stat line after "<pid> (<comm>)": state S, ppid 1, pgrp 100,
// session 100, tty 34816, ..., start time 4242 (field 22).
const char* kStatTail = " S 1 100 100 34816 100 4194560 1 2 3 4 5 6 7 8 20 0 1 0 4242 10000 300 18446744073709551615";

} // namespace

// ---- pure parsers ----

TEST(ProcLinuxParse, JoinCmdLineWithOffsets)
{
    // Offsets are start,end pairs for each kept argument, end being the index of its last byte in
    // the joined text: "ab cd" gives 0,1 for ab and 3,4 for cd. Empty arguments add neither a pair
    // nor a space.
    struct {
        std::string bytes, cmd, offsets;
    } cases[] = {
        {Bytes("ab\0cd\0", 6), "ab cd", "0,1,3,4"},
        {Bytes("a\0\0b\0", 5), "a b", "0,0,2,2"},          // empty middle argument vanishes
        {Bytes("a\0\0\0", 4), "a", "0,0"},                 // trailing empties: no dangling start
        {Bytes("\0a\0", 3), "a", "0,0"},                   // leading empty argument
        {Bytes("x y\0z\0", 6), "x y z", "0,2,4,4"},        // a space inside an argument stays
        {Bytes("abc", 3), "abc", "0,2"},                   // cut mid-word: NUL appended
        {Bytes("\0\0", 2), "", "0"},
        {"", "", ""},                                      // kernel thread
    };
    for (const auto& c : cases) {
        // Both outputs start as "stale" to show that each call replaces them, even when the result
        // is empty.
        std::string cmd = "stale", offsets = "stale";
        JoinCmdLineWithOffsets(c.bytes.data(), c.bytes.size(), cmd, offsets);
        EXPECT_EQ(cmd, c.cmd) << c.offsets;
        EXPECT_EQ(offsets, c.offsets) << c.cmd;
    }
}

TEST(ProcLinuxParse, ProcBytesToTextTurnsNulIntoSpacesAndCutsOneTrailingSpace)
{
    // Each NUL becomes a space, then at most one trailing space is dropped: "a b \0" turns into "a
    // b  " and loses one space. Other bytes, newlines included, pass through.
    struct {
        std::string in, out;
    } cases[] = {
        {Bytes("a\0b\0", 4), "a b"},
        {Bytes("a\0\0", 3), "a "},  // only one byte is cut
        {Bytes("a b \0", 5), "a b "},
        {"nginx\n", "nginx\n"},
        {"", ""},
    };
    for (const auto& c : cases) {
        std::string out = "stale";
        ProcBytesToText(c.in.data(), c.in.size(), out);
        EXPECT_EQ(out, c.out);
    }
}

TEST(ProcLinuxParse, StatLineFields)
{
    struct {
        std::string stat;
        bool ok;
        uint32_t ppid;
        uint64_t ticks;
        bool sessOk;
        int32_t session, tty;
    } cases[] = {
        {std::string("1234 (nginx)") + kStatTail, true, 1, 4242, true, 100, 34816},
        // Parsed after the FIRST ')': a name holding ") R 5 6 7 8" is read as fields.
        {std::string("99 (q) R 5 6 7 8 9)") + kStatTail, false, 0, 0, true, 7, 8},
        {std::string("99 (x))") + kStatTail, false, 0, 0, false, 0, 0},
        {"12 (a)", false, 0, 0, false, 0, 0},                 // nothing after the name
        {"12 (a) ", false, 0, 0, false, 0, 0},                // two bytes after ')' not inside
        {"no parenthesis S 1 2 3 4", false, 0, 0, false, 0, 0},
        {"12 (a) S 1 2 3", false, 0, 0, false, 0, 0},         // cut short
    };
    // Both stat parsers see the same line. For "q) R 5 6 7 8 9)" the fields start at "R 5 6 7 8",
    // so session and tty read as 7 and 8, while the ppid and start-ticks parser refuses that line.
    // Outputs are compared only when a parser returns true.
    for (const auto& c : cases) {
        uint64_t ticks = 0;
        uint32_t ppid = 0;
        EXPECT_EQ(ParseStatPpidStartTicks(c.stat, ticks, ppid), c.ok) << c.stat;
        if (c.ok) {
            EXPECT_EQ(ppid, c.ppid);
            EXPECT_EQ(ticks, c.ticks);
        }
        int32_t session = -1, tty = -1;
        EXPECT_EQ(ParseStatSessionTty(c.stat, session, tty), c.sessOk) << c.stat;
        if (c.sessOk) {
            EXPECT_EQ(session, c.session);
            EXPECT_EQ(tty, c.tty);
        }
    }
}

TEST(ProcLinuxParse, StatusUidGid)
{
    const std::string full = "Name:\tnginx\nUmask:\t0022\nState:\tS (sleeping)\nTgid:\t5\nPid:\t5\nPPid:\t1\n"
                             "Uid:\t33\t34\t35\t36\nGid:\t44\t45\t46\t47\nGroups:\t\n";
    // The first two numbers after "Uid:\t" are the real and effective uid. "Gid:\t" is searched
    // only after them, and its first two numbers are the real and effective gid. The third and
    // fourth numbers are not used.
    struct {
        std::string text;
        bool ok;
        int32_t ruid, euid, rgid, egid;
    } cases[] = {
        {full, true, 33, 34, 44, 45},
        {"Uid:\t1\t2\t3\t4\nGid:\t5\t6\t7\t8\n", true, 1, 2, 5, 6},
        {"XUid:\t7 8 Gid:\t9 10", true, 7, 8, 9, 10},     // labels are found at any position
        {"Uid: 1 2\nGid: 3 4\n", false, 0, 0, 0, 0},      // label needs the tab
        {"Gid:\t5\t6\nUid:\t1\t2\n", false, 0, 0, 0, 0},  // Gid is searched after the uid numbers
        {"Uid:\t1\t2\n", false, 0, 0, 0, 0},              // no Gid line
        {"Name:\tx\nUid:\t", false, 0, 0, 0, 0},          // cut before the numbers: not uid 0
        {"", false, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        int32_t ruid = -1, euid = -1, rgid = -1, egid = -1;
        EXPECT_EQ(ParseStatusUidGid(c.text, ruid, euid, rgid, egid), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(ruid, c.ruid);
            EXPECT_EQ(euid, c.euid);
            EXPECT_EQ(rgid, c.rgid);
            EXPECT_EQ(egid, c.egid);
        }
    }
    // ParseStatusRuid reads only the real uid and, like the full parser, refuses a label with no
    // number after it.
    int32_t ruid = -1;
    ASSERT_TRUE(ParseStatusRuid(full, ruid));
    EXPECT_EQ(ruid, 33);
    EXPECT_FALSE(ParseStatusRuid("Name:\tx\nUid:\t", ruid));
}

TEST(ProcLinuxParse, NsIdLinkAndKernelCheck)
{
    // Only the "type:[id]" form is accepted, and the digits between the brackets are returned.
    struct {
        std::string link;
        bool ok;
        std::string id;
    } links[] = {
        {"pid:[4026531836]", true, "4026531836"},
        {"pid:4026531836", false, ""},
        {"pid:[4026531836", false, ""},
        {"", false, ""},
    };
    for (const auto& c : links) {
        std::string out;
        EXPECT_EQ(ParseNsIdLink(c.link, out), c.ok) << c.link;
        if (c.ok) {
            EXPECT_EQ(out, c.id);
        }
    }
    // In these rows only releases 3.8 and up on x86_64 or aarch64 pass. A release without a third
    // number, or without a numeric major, is refused.
    struct {
        const char* release;
        const char* machine;
        bool want;
    } kernels[] = {
        {"3.8.0", "x86_64", true},           {"3.7.10", "x86_64", false},
        {"6.1.0-13-amd64", "x86_64", true},  {"4.19.0", "aarch64", true},
        {"6.1.0", "armv7l", false},          {"6.1", "x86_64", false},
        {"linux", "x86_64", false},          {"2.6.32", "x86_64", false},
    };
    for (const auto& k : kernels) {
        EXPECT_EQ(KernelWantsCgroup(k.release, k.machine), k.want) << k.release << " " << k.machine;
    }
}

TEST(ProcLinuxParse, GetBaseName)
{
    struct {
        const char* path;
        const char* base;
    } cases[] = {{"/usr/sbin/nginx", "nginx"}, {"nginx", "nginx"}, {"/usr/sbin/", ""}, {"", ""}, {"/x (deleted)", "x (deleted)"}};
    // Each row returns true with the text after the last slash. A trailing slash gives an empty
    // name, and " (deleted)" stays part of the name.
    for (const auto& c : cases) {
        std::string out = "stale";
        EXPECT_TRUE(GetBaseName(c.path, out));
        EXPECT_EQ(out, c.base) << c.path;
    }
}

// ---- raw readers on files ----

TEST(ProcLinuxRead, SmallFileTextAndLinkBounds)
{
    TempDir dir;
    const std::string f = dir.path + "/f";
    WriteFile(f, "0123456789abcdefghij");

    char buf[8];
    // n goes both ways: the buffer size in, the byte count out. It is reset before each call for
    // that reason.
    size_t n = sizeof(buf);
    ASSERT_TRUE(ReadSmallFile(f, buf, n));
    EXPECT_EQ(n, 7u); // one byte is kept for the NUL
    EXPECT_STREQ(buf, "0123456");
    n = sizeof(buf);
    EXPECT_FALSE(ReadSmallFile(dir.path + "/missing", buf, n));

    WriteFile(f, Bytes("a\0b\0", 4));
    std::string text = "stale";
    ASSERT_TRUE(ReadProcText(f, text));
    // NULs become spaces and the one trailing space is cut, as in ProcBytesToText.
    EXPECT_EQ(text, "a b");
    WriteFile(f, "");
    ASSERT_TRUE(ReadProcText(f, text));
    EXPECT_EQ(text, "");
    WriteFile(f, std::string(9000, 'x'));
    ASSERT_TRUE(ReadProcText(f, text));
    // A 9000-byte file is cut to 8191 bytes, the same limit the long command line test reaches.
    EXPECT_EQ(text.size(), 8191u);
    EXPECT_FALSE(ReadProcText(dir.path + "/missing", text));

    ASSERT_EQ(symlink("/some/target", (dir.path + "/l").c_str()), 0);
    std::string link = "stale";
    ASSERT_TRUE(ReadLinkText(dir.path + "/l", link));
    EXPECT_EQ(link, "/some/target");
    // On failure ReadLinkText leaves its output as it was.
    link = "kept";
    EXPECT_FALSE(ReadLinkText(dir.path + "/missing", link));
    EXPECT_EQ(link, "kept");
}

// A container may unmount its proc and leave a plain directory whose files
// are FIFOs or directories. None of the readers may block on them or take
// them for process files.
TEST(ProcLinuxRead, FifosAndDirectoriesRefusedWithoutBlocking)
{
    TempDir dir;
    const std::string fifo = dir.path + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<procfacts_test::stChildCheck> direct = {
        {"ReadSmallFile fifo", [&] { char b[64]; size_t n = sizeof(b); return !ReadSmallFile(fifo, b, n); }},
        {"ReadProcText fifo", [&] { std::string t; return !ReadProcText(fifo, t); }},
        {"ReadProcText directory", [&] { std::string t; return !ReadProcText(dir.path, t); }},
        {"ReadStatPpidStartTicks fifo", [&] { uint64_t t; uint32_t p; return !ReadStatPpidStartTicks(fifo, t, p); }},
    };
    // The setup lambda here does nothing. An empty result string means no check reported a
    // failure.
    EXPECT_EQ(procfacts_test::RunChecksInChild([] { return true; }, direct), "");

    // The same through the pid readers, in a root whose /proc is such a tree:
    // pid 7 has FIFOs for every file, pid 8 is empty, pid 9 has directories.
    const std::vector<std::string> files = {"cmdline", "comm", "stat", "status", "cgroup", "mountinfo", "environ"};
    // The fake tree: pid 7 gets a FIFO for each file, pid 9 a directory for each, pid 8 stays
    // empty, and /proc/stat is a FIFO.
    for (const char* d : {"/proc", "/proc/7", "/proc/8", "/proc/9"}) {
        ASSERT_EQ(mkdir((dir.path + d).c_str(), 0755), 0) << d;
    }
    for (const std::string& f : files) {
        ASSERT_EQ(mkfifo((dir.path + "/proc/7/" + f).c_str(), 0600), 0);
        ASSERT_EQ(mkdir((dir.path + "/proc/9/" + f).c_str(), 0755), 0);
    }
    ASSERT_EQ(mkfifo((dir.path + "/proc/stat").c_str(), 0600), 0);
    // The plain-path checks above need no privilege. The pid readers only see the fake tree after
    // chroot, so the rest is skipped without root.
    if (geteuid() != 0) {
        GTEST_SKIP() << "changing the root needs privilege";
    }
    const std::vector<procfacts_test::stChildCheck> pids = {
        {"ReadCmdLineWithOffsets", [] {
             std::string c = "x", o = "x";
             // c.empty() also requires a refused read to clear the command line it was given as
             // "x".
             return !ReadCmdLineWithOffsets(7, c, o) && !ReadCmdLineWithOffsets(9, c, o) && c.empty();
         }},
        {"GetProcComm", [] { std::string t; return !GetProcComm(7, t) && !GetProcComm(9, t); }},
        {"GetProcCmdLine", [] { std::string t; return !GetProcCmdLine(7, t) && !GetProcCmdLine(9, t); }},
        {"GetProcCgroup", [] { std::string t; return !GetProcCgroup(7, t) && !GetProcCgroup(9, t); }},
        {"GetProcMountInfo", [] { std::string t; return !GetProcMountInfo(7, t); }},
        {"ReadStatSessionTty", [] { int32_t s, t; return !ReadStatSessionTty(7, s, t); }},
        {"GetProcUidGid", [] { int32_t a, b, c, d; return !GetProcUidGid(7, a, b, c, d); }},
        {"FillProcItem", [] {
             CProcItem item;
             item.nPid = 7;
             return !FillProcItem(item);
         }},
        {"ListProcItems", [] {
             std::list<CProcItem> items;
             // Nothing under the fake /proc yields a record, so the list stays empty.
             ListProcItems(items, 256, true, 0);
             return items.empty();
         }},
        {"ReadProcText /proc/stat", [] { std::string t; return !ReadProcText("/proc/stat", t); }},
    };
    const std::string root = dir.path;
    // chdir("/") after chroot makes the working directory lie inside the new root too.
    EXPECT_EQ(procfacts_test::RunChecksInChild([&] { return chroot(root.c_str()) == 0 && chdir("/") == 0; }, pids), "");
}

// ---- readers against live processes ----

TEST(ProcLinuxLive, CommandLineWithSpacesAndEmptyArguments)
{
    // The lambda runs in the child, so its working directory is /tmp. The arguments include one
    // with a space inside and one empty argument.
    CChild child({"/bin/sh", "-c", "read x", "a b", "", "z"}, [] { (void)!chdir("/tmp"); });
    ASSERT_GT(child.pid(), 0);
    const uint32_t pid = static_cast<uint32_t>(child.pid());

    std::string cmd, offsets;
    ASSERT_TRUE(ReadCmdLineWithOffsets(pid, cmd, offsets));
    EXPECT_EQ(cmd, "/bin/sh -c read x a b z");
    // Traced: /bin/sh 0..6, -c 8..9, "read x" 11..16, "a b" 18..20, z 22..22. The empty argument
    // adds no pair.
    EXPECT_EQ(offsets, "0,6,8,9,11,16,18,20,22,22");

    std::string joined = "stale";
    ASSERT_TRUE(GetProcCmdLine(pid, joined));
    EXPECT_EQ(joined, "/bin/sh -c read x a b  z"); // boundaries are lost; the empty one shows as two spaces

    std::string comm, exe, cwd;
    ASSERT_TRUE(GetProcComm(pid, comm));
    EXPECT_EQ(comm, "sh");
    ASSERT_TRUE(GetProcExe(pid, exe));
    EXPECT_EQ(exe, RealPath("/bin/sh"));
    ASSERT_TRUE(GetProcCwd(pid, cwd));
    EXPECT_EQ(cwd, "/tmp");

    std::string own, nsid;
    ASSERT_TRUE(ReadLinkText("/proc/self/ns/pid", own));
    ASSERT_TRUE(GetProcNsId(pid, "pid", nsid));
    // GetProcNsId returns only the bracketed id, so it is wrapped back to compare with this
    // process's own link; the child shares our pid namespace.
    EXPECT_EQ("pid:[" + nsid + "]", own);
    // Pid 0, an empty namespace name and an unknown one are all refused.
    EXPECT_FALSE(GetProcNsId(0, "pid", nsid));
    EXPECT_FALSE(GetProcNsId(pid, "", nsid));
    EXPECT_FALSE(GetProcNsId(pid, "nosuchns", nsid));

    std::string mountinfo;
    ASSERT_TRUE(GetProcMountInfo(pid, mountinfo));
    EXPECT_NE(mountinfo.find(" / "), std::string::npos);
}

TEST(ProcLinuxLive, LongCommandLineIsCutAt8191Bytes)
{
    CChild child({"/bin/sh", "-c", "read x", std::string(10000, 'x')});
    ASSERT_GT(child.pid(), 0);
    std::string cmd, offsets;
    ASSERT_TRUE(ReadCmdLineWithOffsets(static_cast<uint32_t>(child.pid()), cmd, offsets));
    // "/bin/sh -c read x " is 18 bytes; the long word runs to the cut.
    ASSERT_EQ(cmd.size(), 8191u);
    EXPECT_EQ(cmd.substr(0, 18), "/bin/sh -c read x ");
    EXPECT_EQ(cmd.find_first_not_of('x', 18), std::string::npos);
    // The four short arguments keep their pairs; the long one runs from 18 to 8190, the last byte
    // left after the cut.
    EXPECT_EQ(offsets, "0,6,8,9,11,16,18,8190");
}

TEST(ProcLinuxLive, NameWithParenthesisShiftsStatFields)
{
    // The stat fields are taken from two bytes after the first ')', here
    // from inside the name: "q) R 5 6 7 8" reads as state R, ppid 5, ...
    CChild child({}, [] { prctl(PR_SET_NAME, "q) R 5 6 7 8", 0, 0, 0); });
    ASSERT_GT(child.pid(), 0);
    const uint32_t pid = static_cast<uint32_t>(child.pid());
    std::string comm;
    ASSERT_TRUE(GetProcComm(pid, comm));
    EXPECT_EQ(comm, "q) R 5 6 7 8");
    int32_t session = -1, tty = -1;
    // comm is read whole from its own file, while the stat fields are shifted by the name.
    ASSERT_TRUE(ReadStatSessionTty(pid, session, tty));
    EXPECT_EQ(session, 7);
    EXPECT_EQ(tty, 8);
    uint64_t ticks = 0;
    uint32_t ppid = 0;
    // With the shifted fields the ppid and start-ticks read fails, and FillProcItem fails with it.
    EXPECT_FALSE(ReadStatPpidStartTicks("/proc/" + std::to_string(pid) + "/stat", ticks, ppid));
    CProcItem item;
    item.nPid = pid;
    EXPECT_FALSE(FillProcItem(item));
}

TEST(ProcLinuxLive, FillProcItemForChild)
{
    // The wall-clock start time is derived from start ticks and the boot time, so the boot time is
    // set up first.
    InitBootTime();
    CChild child({"/bin/sh", "-c", "read x", "arg"});
    ASSERT_GT(child.pid(), 0);
    const time_t now = time(nullptr);

    CProcItem item;
    item.nPid = static_cast<uint32_t>(child.pid());
    ASSERT_TRUE(FillProcItem(item));
    EXPECT_EQ(item.strExePath, RealPath("/bin/sh"));
    EXPECT_EQ(item.strExeName, item.strExePath.substr(item.strExePath.rfind('/') + 1));
    EXPECT_EQ(item.strComm, "sh");
    EXPECT_EQ(item.strCmdLine, "/bin/sh -c read x arg");
    EXPECT_EQ(item.strArgOffsets, "0,6,8,9,11,16,18,20");
    EXPECT_EQ(item.nPPid, static_cast<uint32_t>(getpid()));
    EXPECT_EQ(item.nStartTicks, GetProcStartTime(item.nPid, true));
    // Just started: its start time is now, give or take rounding of boot time.
    EXPECT_LE(item.nStartTime, static_cast<uint64_t>(now) + 2);
    // Together with the check above, this accepts a start time from five seconds before now to two
    // seconds after it.
    EXPECT_GE(item.nStartTime + 5, static_cast<uint64_t>(now));
    std::string cgroup;
    if (GetProcCgroup(item.nPid, cgroup)) {
        EXPECT_EQ(item.strCgroup, cgroup); // this kernel is 64-bit and >= 3.8 on every supported host
    }

    CProcItem keep;
    keep.nPid = item.nPid;
    keep.nPPid = 77; // a known parent is not overwritten
    ASSERT_TRUE(FillProcItem(keep));
    EXPECT_EQ(keep.nPPid, 77u);

    CProcItem gone;
    // A pid the test expects to be absent, so the fill fails.
    gone.nPid = 0x7FFFFFF0u;
    EXPECT_FALSE(FillProcItem(gone));
}

TEST(ProcLinuxLive, FillProcItemForKernelThread)
{
    std::string comm;
    if (!GetProcComm(2, comm) || comm != "kthreadd") {
        GTEST_SKIP() << "no kthreadd at pid 2 in this pid namespace";
    }
    InitBootTime();
    CProcItem item;
    item.nPid = 2;
    ASSERT_TRUE(FillProcItem(item)); // no command line, no exe: the name is enough
    EXPECT_EQ(item.strCmdLine, "");
    EXPECT_EQ(item.strArgOffsets, "");
    EXPECT_EQ(item.strComm, "kthreadd");
    EXPECT_EQ(item.strExePath, "");
}

TEST(ProcLinuxLive, FillProcItemConcurrentFirstCalls)
{
    InitBootTime();
    std::vector<std::thread> threads;
    // int rather than bool, because vector<bool> packs bits and writes from different threads to
    // neighbouring elements would race.
    std::vector<int> ok(4, 0);
    std::vector<std::string> cgroups(4);
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([i, &ok, &cgroups] {
            CProcItem item;
            item.nPid = static_cast<uint32_t>(getpid());
            ok[i] = FillProcItem(item);
            cgroups[i] = item.strCgroup;
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(ok[i]);
        // All four concurrent calls succeed and read the same cgroup text.
        EXPECT_EQ(cgroups[i], cgroups[0]);
    }
}

TEST(ProcLinuxLive, ListProcItems)
{
    InitBootTime();
    CChild child({"/bin/sh", "-c", "read x", "list-me"});
    ASSERT_GT(child.pid(), 0);

    std::list<CProcItem> one;
    // A limit of 1 stops the listing after one record.
    ListProcItems(one, 1, true, 0);
    ASSERT_EQ(one.size(), 1u);

    std::list<CProcItem> all;
    ListProcItems(all, 100000, true, 0);
    bool found = false;
    for (const CProcItem& item : all) {
        if (item.nPid == static_cast<uint32_t>(child.pid())) {
            found = true;
            EXPECT_EQ(item.strCmdLine, "/bin/sh -c read x list-me");
            EXPECT_EQ(item.strExePath, RealPath("/bin/sh"));
            EXPECT_EQ(item.strComm, "sh");
            EXPECT_EQ(item.nPPid, static_cast<uint32_t>(getpid()));
            EXPECT_NE(item.nStartTicks, 0u);
        }
    }
    EXPECT_TRUE(found);

    std::list<CProcItem> noCmd;
    // With the third argument false no command line is read, so every strCmdLine stays empty.
    ListProcItems(noCmd, 100000, false, 0);
    for (const CProcItem& item : noCmd) {
        EXPECT_EQ(item.strCmdLine, "");
    }
}

TEST(ProcLinuxLive, OwnerFacts)
{
    const uint32_t self = static_cast<uint32_t>(getpid());
    int32_t ruid = -1, euid = -1, rgid = -1, egid = -1;
    ASSERT_TRUE(GetProcUidGid(self, ruid, euid, rgid, egid));
    EXPECT_EQ(ruid, static_cast<int32_t>(getuid()));
    EXPECT_EQ(euid, static_cast<int32_t>(geteuid()));
    EXPECT_EQ(rgid, static_cast<int32_t>(getgid()));
    EXPECT_EQ(egid, static_cast<int32_t>(getegid()));

    std::string user;
    ASSERT_TRUE(GetProcUserName(self, user));
    // The user name comes from the real uid.
    EXPECT_EQ(user, getpwuid(getuid())->pw_name);

    stProcUserInfo info;
    ASSERT_TRUE(ReadProcUserInfo(self, "", info));
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    // ReadProcUserInfo also fills the working directory, the session and the real and effective
    // ids.
    EXPECT_EQ(info.strCwd, cwd);
    EXPECT_EQ(info.nSession, static_cast<int32_t>(getsid(0)));
    EXPECT_EQ(info.nRuid, ruid);
    EXPECT_EQ(info.nEgid, egid);

    stProcUserInfo missing;
    // For a pid the test expects to be absent, the reader fails and leaves the defaults, here
    // nRuid at -1.
    EXPECT_FALSE(ReadProcUserInfo(0x7FFFFFF0u, "", missing));
    EXPECT_EQ(missing.nRuid, -1);

    stProcUserInfo exe;
    ASSERT_TRUE(StatExeOwner("/bin/sh", exe));
    struct stat st;
    ASSERT_EQ(stat("/bin/sh", &st), 0);
    // StatExeOwner copies the owner uid and the full st_mode of a regular file.
    EXPECT_EQ(exe.nExeUid, static_cast<int32_t>(st.st_uid));
    EXPECT_EQ(exe.nExeMode, static_cast<uint32_t>(st.st_mode));
    stProcUserInfo dir;
    EXPECT_FALSE(StatExeOwner("/tmp", dir)); // not a regular file: untouched
    EXPECT_EQ(dir.nExeUid, -1);
    EXPECT_EQ(dir.nExeMode, 0u);
}

TEST(ProcLinuxLive, IdToUserAndGroup)
{
    // Captures log output, so the failing lookups below can be shown to log nothing.
    CLogCapture log;
    std::string name = "stale";
    ASSERT_TRUE(IdToUser(0, name));
    EXPECT_EQ(name, "root");
    name = "kept";
    // -1 is refused as a uid. An id without a passwd entry also returns false, and neither call
    // changes name.
    EXPECT_FALSE(IdToUser(-1, name));
    EXPECT_FALSE(IdToUser(3999999, name)); // no such user: false without a message
    EXPECT_EQ(name, "kept");
    EXPECT_TRUE(log.messages().empty());
    ASSERT_TRUE(GidToGroup(0, name));
    EXPECT_EQ(name, "root");
    // The group lookup behaves the same way: negative ids and unknown gids fail.
    EXPECT_FALSE(GidToGroup(-5, name));
    EXPECT_FALSE(GidToGroup(3999999, name));
}
