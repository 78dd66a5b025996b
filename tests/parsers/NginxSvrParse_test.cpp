// The nginx server parser against live stand-in processes: matching, the
// configuration file and prefix from the command line, from configure text
// compiled into the executable and from the upward searches.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "parsers/CNginxSvrParse.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

void WriteFile(const std::string& path, const std::string& text)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A live process whose executable is a copy of /bin/dash, with `trailer`
// appended to the image (the loader ignores it; the parser's scan sees it
// like the configure text of a real build), started as
//   argv0 -s -- args...
// so that it waits on a pipe and every word of `args` is ours.
class StandInMaster {
public:
    StandInMaster(const std::string& exe, const std::string& trailer, const std::vector<std::string>& args,
                  const std::string& argv0 = std::string())
    {
        fs::create_directories(fs::path(exe).parent_path());
        fs::copy_file("/bin/dash", exe, fs::copy_options::overwrite_existing);
        {
            std::ofstream out(exe, std::ios::binary | std::ios::app);
            out << trailer;
        }
        fs::permissions(exe, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        std::vector<std::string> argv = {argv0.empty() ? exe : argv0, "-s", "--"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> cargv;
        for (std::string& a : argv) {
            cargv.push_back(&a[0]);
        }
        cargv.push_back(nullptr);
        int fds[2];
        if (pipe(fds) != 0) {
            return;
        }
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[0], 0);
        posix_spawn_file_actions_addclose(&fa, fds[1]);
        int err = posix_spawn(&m_pid, exe.c_str(), &fa, nullptr, cargv.data(), environ);
        if (err != 0) {
            fprintf(stderr, "spawn %s: %s\n", exe.c_str(), strerror(err));
            m_pid = -1;
        }
        posix_spawn_file_actions_destroy(&fa);
        close(fds[0]);
        m_nWriteFd = fds[1];
        // posix_spawn returns once the new image replaced the old one, but
        // the kernel fills in the argument area a moment later: until then
        // /proc/<pid>/cmdline reads empty. Wait for it.
        for (int i = 0; m_pid > 0 && i < 400; ++i) {
            std::ifstream in("/proc/" + std::to_string(m_pid) + "/cmdline");
            if (in.get() != std::char_traits<char>::eof()) {
                break;
            }
            usleep(5000);
        }
    }
    ~StandInMaster()
    {
        if (m_nWriteFd >= 0) {
            close(m_nWriteFd);
        }
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            int status = 0;
            waitpid(m_pid, &status, 0);
        }
    }
    StandInMaster(const StandInMaster&) = delete;
    StandInMaster& operator=(const StandInMaster&) = delete;
    uint64_t pid() const { return static_cast<uint64_t>(m_pid); }

private:
    pid_t m_pid = -1;
    int m_nWriteFd = -1;
};

class NginxSvrTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/korvo-nginxsvr-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        tmp = tmpl;
    }
    void TearDown() override { fs::remove_all(tmp); }
    std::string tmp;
};

TEST(NginxSvrParse, ConfigureValues)
{
    struct Case {
        std::string image, marker, want;
    } cases[] = {
        {std::string("\x7f" "ELF..configure arguments: --with-cc-opt='-g -O2' --prefix=/usr/share/nginx "
                     "--conf-path=/etc/nginx/nginx.conf --pid-path=/run/nginx.pid") + std::string(1, '\0'),
         "--prefix=", "/usr/share/nginx"},
        {"--prefix=/usr/share/nginx --conf-path=/etc/nginx/nginx.conf", "--conf-path=", "/etc/nginx/nginx.conf"},
        {"no marker here", "--prefix=", ""},
        {"--prefix= --conf-path=/x", "--prefix=", ""},
        {"--prefix=/a=b c", "--prefix=", "/a"},
        {"--prefix=rel/dir x", "--prefix=", "rel/dir"},
        {std::string("--prefix=/opt/n\0junk more", 25), "--prefix=", std::string("/opt/n\0junk", 11)},
        {"--prefix=/first --prefix=/second", "--prefix=", "/first"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CNginxSvrParse::ExtractConfigureValue(c.image, c.marker), c.want) << c.image;
    }
    CNginxSvrParse parser;
    EXPECT_EQ(parser.GetSvrTypeName(), "NGINX");
    EXPECT_EQ(parser.GetSvrTypeId(), 3);
}

TEST_F(NginxSvrTest, MatchesMastersNotWorkers)
{
    // One copy per process: a running executable cannot be overwritten.
    StandInMaster master(tmp + "/m/nginx", "", {}, "nginx: master process /usr/sbin/nginx");
    StandInMaster worker(tmp + "/w/nginx", "", {}, "nginx: worker process");
    StandInMaster hworker(tmp + "/hw/halvero", "", {}, "halvero: worker process");
    StandInMaster plain(tmp + "/h/halvero", "", {"-c", "/x.conf"});
    CNginxSvrParse parser;
    struct Case {
        std::string name;
        uint64_t pid;
        bool want;
    } cases[] = {
        {"nginx", master.pid(), true},
        {"NGINX", master.pid(), true},
        {"nginx-debug", master.pid(), true},
        {"halvero", plain.pid(), true},
        {"t-qundel-halvero", plain.pid(), true},
        {"apache2", master.pid(), false},
        {"xnginx", master.pid(), false},
        {"nginx", worker.pid(), false},
        {"halvero", hworker.pid(), false},
        {"nginx", hworker.pid(), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parser.IsMatchByExeName(c.name, c.pid), c.want) << c.name << " pid " << c.pid;
    }
    CProcInfo* pProc = nullptr;
    EXPECT_TRUE(parser.IsMatchByProcName("nginx", pProc));
    EXPECT_TRUE(parser.IsMatchByProcName("halvero", pProc));
    EXPECT_FALSE(parser.IsMatchByProcName("NGINX", pProc));
    EXPECT_FALSE(parser.IsMatchByProcName("t-qundel-halvero", pProc));
}

// Tree:  a/sbin/nginx   built with --prefix=<tmp>/pfx --conf-path=<tmp>/etc/main.conf
//        b/sbin/nginx   built with nothing (conf/nginx.conf, prefix = its directory)
TEST_F(NginxSvrTest, ConfigurationAndPrefixFromEverySource)
{
    const std::string exeA = tmp + "/a/sbin/nginx";
    const std::string exeB = tmp + "/b/sbin/nginx";
    const std::string trailerA = std::string(1, '\0') + "configure arguments: --with-cc-opt='-O2 -g' --prefix=" + tmp +
                                 "/pfx --conf-path=" + tmp + "/etc/main.conf --with-debug";
    const std::string site = "http { server { root www; } }\n";
    WriteFile(tmp + "/etc/main.conf", site);
    WriteFile(tmp + "/etc/abs.conf", "http { server { root /abs; } }\n");
    WriteFile(tmp + "/a/conf/rel.conf", "http { server { root /rel; } }\n");
    WriteFile(tmp + "/pfx/conf/only-in-prefix.conf", "http { server { root /pfxconf; } }\n");
    WriteFile(tmp + "/b/conf/nginx.conf", "http { server { root html; } }\n");
    WriteFile(tmp + "/pdir/conf/nginx.conf", "http { server { root html; } }\n");
    fs::create_directories(tmp + "/pfx/www");
    fs::create_directories(tmp + "/b/html");
    fs::create_directories(tmp + "/pdir/html");
    fs::create_directories(tmp + "/emptyp");

    struct Case {
        std::string exe, trailer;
        std::vector<std::string> args;
        std::string conf;
        std::set<std::string> roots;
    } cases[] = {
        // Compiled-in configuration and prefix.
        {exeA, trailerA, {}, tmp + "/etc/main.conf", {tmp + "/pfx/www"}},
        {exeA, trailerA, {"-c", tmp + "/etc/abs.conf"}, tmp + "/etc/abs.conf", {"/abs"}},
        {exeA, trailerA, {"-c", "\"" + tmp + "/etc/abs.conf\""}, tmp + "/etc/abs.conf", {"/abs"}},
        // Relative -c: up from the executable's directory first ...
        {exeA, trailerA, {"-c", "conf/rel.conf"}, tmp + "/a/conf/rel.conf", {"/rel"}},
        // ... then under each prefix candidate.
        {exeA, trailerA, {"-c", "conf/only-in-prefix.conf"}, tmp + "/pfx/conf/only-in-prefix.conf", {"/pfxconf"}},
        // -p without -c: the prefix joined with the compiled-in relative path, and the first prefix.
        {exeB, "", {"-p", tmp + "/pdir"}, tmp + "/pdir/conf/nginx.conf", {tmp + "/pdir/html"}},
        {exeB, "", {"-p", tmp + "/pdir/"}, tmp + "/pdir/conf/nginx.conf", {tmp + "/pdir/html"}},
        // Nothing at all: conf/nginx.conf found upward; the executable's directory is the prefix.
        {exeB, "", {}, tmp + "/b/conf/nginx.conf", {tmp + "/b/html"}},
        // The first prefix (-p) finds no root, the compiled-in one does.
        {exeA, trailerA, {"-p", tmp + "/emptyp", "-c", tmp + "/etc/main.conf"}, tmp + "/etc/main.conf",
         {tmp + "/pfx/www"}},
    };
    for (const Case& c : cases) {
        StandInMaster proc(c.exe, c.trailer, c.args);
        CNginxSvrParse parser;
        EXPECT_EQ(parser.GetConfFilePath(c.exe, proc.pid()), c.conf) << c.args.size();
        stWebSvrRootConf rec;
        ASSERT_TRUE(parser.ParseRootConf(proc.pid(), rec)) << c.conf;
        EXPECT_EQ(rec.webPaths, c.roots) << c.conf;
        EXPECT_EQ(rec.confSets, std::set<std::string>{c.conf});
        EXPECT_EQ(rec.pid, proc.pid());
        EXPECT_EQ(rec.port, 0);
        EXPECT_EQ(rec.strSvrBinPath, c.exe);
        EXPECT_EQ(rec.strCmdLine.substr(0, c.exe.size() + 6), c.exe + " -s --");
        EXPECT_TRUE(rec.strVersion.empty());
        // A second master of the same executable and configuration adds nothing.
        stWebSvrRootConf again;
        EXPECT_FALSE(parser.ParseRootConf(proc.pid(), again)) << c.conf;
        parser.ClearParsedCache();
        EXPECT_TRUE(parser.ParseRootConf(proc.pid(), again)) << c.conf;
    }

    CNginxSvrParse parser;
    std::vector<std::string> words = {exeA, "-p", "pfx"}; // relative: found upward from a/sbin
    EXPECT_EQ(parser.GetPrefixCandidates(exeA, words), (std::vector<std::string>{tmp + "/pfx"}));
    words = {exeA, "-p", tmp + "/pdir"};
    EXPECT_EQ(parser.GetPrefixCandidates(exeA, words), (std::vector<std::string>{tmp + "/pdir", tmp + "/pfx"}));
    EXPECT_TRUE(parser.GetPrefixCandidates(exeB, {exeB}).empty());
    EXPECT_EQ(parser.GetBuiltinConfPath(exeB), "conf/nginx.conf");
}

TEST_F(NginxSvrTest, ConfigureTextCutAtItsEnd)
{
    // The last configure argument runs into the NUL ending the text: the
    // configuration path ends there, and a prefix that does is refused.
    const std::string exe = tmp + "/sbin/nginx";
    fs::create_directories(tmp + "/p");
    StandInMaster proc(exe, std::string("--prefix=", 9) + tmp + "/p" + std::string("\0junk ", 6) + "--conf-path=" +
                                tmp + "/n.conf" + std::string("\0\x01\x02 tail", 8),
                       {});
    CNginxSvrParse parser;
    EXPECT_EQ(parser.GetBuiltinConfPath(exe), tmp + "/n.conf");
    EXPECT_TRUE(parser.GetPrefixCandidates(exe, {exe}).empty());
}

TEST_F(NginxSvrTest, NoConfigurationNoRecord)
{
    // A relative -c that exists nowhere: no configuration, no record.
    StandInMaster proc(tmp + "/sbin/nginx", "", {"-c", "conf/none-such-8f3a.conf"});
    CNginxSvrParse parser;
    stWebSvrRootConf rec;
    EXPECT_FALSE(parser.ParseRootConf(proc.pid(), rec));
    // A configuration that cannot be read still gives a record.
    StandInMaster proc2(tmp + "/sbin2/nginx", "", {"-c", tmp + "/missing.conf"});
    EXPECT_TRUE(parser.ParseRootConf(proc2.pid(), rec));
    EXPECT_EQ(rec.confSets, std::set<std::string>{tmp + "/missing.conf"});
    EXPECT_TRUE(rec.webPaths.empty());
}

} // namespace
