#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "FakeParser.h"
#include "ModuleMetadata/korvoProcMng/DockerMng.h"
#include "discovery/WebSvrFinder.h"
#include "discovery/WebSvrFinderPrivate.h"
#include "util/CLogMessage.h"
#include "util/CToolUtil.h"

namespace {

struct DockerLogCapture {
    std::vector<std::string> lines;
    DockerLogCapture()
    {
        zvk::CLogMessage::GetInstance()->SetSink([this](int level, const std::string& module, int, const std::string& text) {
            lines.push_back(std::to_string(level) + " " + module + " " + text);
        });
    }
    ~DockerLogCapture() { zvk::CLogMessage::GetInstance()->SetSink(nullptr); }
    bool Has(const std::string& line) const
    {
        for (const auto& l : lines) {
            if (l == line) {
                return true;
            }
        }
        return false;
    }
};

// Installs the registry singleton for one scope.
struct RegistryScope {
    explicit RegistryScope(DockerMng* p) { CSingleton<DockerMng>::m_pInstance = p; }
    ~RegistryScope() { CSingleton<DockerMng>::m_pInstance = nullptr; }
};

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A stand-in finder beside the test executable (where the agent side looks
// for it): a script that records its own command line and environment as
// /proc shows them, then prints the canned answer. Removed again at the end.
class StandInFinder {
public:
    StandInFinder()
    {
        char tmpl[] = "/tmp/korvo-dockerfinder-XXXXXX";
        m_strDir = mkdtemp(tmpl);
        m_strPath = zvk::CToolUtil::GetApplicationDirPath() + "/korvoSvrFinder";
    }
    ~StandInFinder()
    {
        unlink(m_strPath.c_str());
        unlink(Answer().c_str());
        unlink(ArgvDump().c_str());
        unlink(EnvDump().c_str());
        rmdir(m_strDir.c_str());
    }
    void Install(const std::string& answer)
    {
        std::ofstream(Answer(), std::ios::binary) << answer;
        std::ofstream script(m_strPath);
        script << "#!/bin/sh\n"
               << "cat /proc/$$/cmdline > '" << ArgvDump() << "'\n"
               << "cat /proc/$$/environ > '" << EnvDump() << "'\n"
               << "cat '" << Answer() << "'\n";
        script.close();
        chmod(m_strPath.c_str(), 0755);
    }
    void Remove() { unlink(m_strPath.c_str()); }
    std::string Answer() const { return m_strDir + "/answer"; }
    std::string ArgvDump() const { return m_strDir + "/argv"; }
    std::string EnvDump() const { return m_strDir + "/environ"; }
    const std::string& Path() const { return m_strPath; }

    // NUL-separated dump -> list.
    static std::vector<std::string> Split0(const std::string& data)
    {
        std::vector<std::string> out;
        size_t start = 0;
        for (size_t i = 0; i < data.size(); ++i) {
            if (data[i] == '\0') {
                out.push_back(data.substr(start, i - start));
                start = i + 1;
            }
        }
        return out;
    }

private:
    std::string m_strDir;
    std::string m_strPath;
};

const char kAnswer[] =
    "{\"Pid\":%u,\"Port\":0,\"SvrBinPath\":\"/usr/sbin/nginx\",\"CmdLine\":\"nginx: master process\","
    "\"Version\":\"\",\"SvrType\":\"NGINX\",\"WebPaths\":[\"/srv/a\",\"/usr/share/nginx/html\"],"
    "\"ConfSets\":[\"/etc/nginx/nginx.conf\"],\"FilterNFS\":true,\"NfsMntSets\":[\"/srv/tmp\"]}\n";

std::string Answer(uint32_t pid)
{
    char buf[512];
    std::snprintf(buf, sizeof(buf), kAnswer, pid);
    return buf;
}

} // namespace

TEST(WebSvrFinderDocker, EnvPairsText)
{
    struct Case {
        std::vector<std::string> env;
        std::string pairs;
    };
    const Case cases[] = {
        {{"PATH=/usr/bin", "HOME=/root", "A=B=C"}, "PATH=/usr/bin#*#HOME=/root"},
        {{}, ""},
        {{"  PATH=/usr/bin \t", "X=1"}, "PATH=/usr/bin#*#X=1"}, // trimmed
        {{"NOEQUALS", "X=1"}, "#*#X=1"},                          // a left-out first entry leaves the separator
        {{"X=1", "EMPTY=", "=v", "Y=2"}, "X=1#*#Y=2"},            // no value or no name: not two parts
        {{"SECRET=p#w", "Z=3"}, "SECRET=p#w#*#Z=3"},
        // Values holding "=", also where the plain split would hide it
        // behind an empty part: left out.
        {{"A==B", "E=x=", "=A=B", "K=v", "T=a=="}, "#*#K=v"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WebSvrFinder::BuildEnvPairsText(c.env), c.pairs) << c.pairs;
    }
}

// Every case that runs a finder lives in this one test: they share the
// stand-in's path beside the test executable.
TEST(WebSvrFinderDocker, RunsFinderBesideTheProgramAndTranslatesWebPaths)
{
    const uint32_t kPid = 4242;
    const uint32_t kInitPid = 812;
    WebSvrFinder finder;
    DockerMng docker;
    stDockerInfo info;
    info.strDockerId = "c0ffee";
    info.nInitPid = kInitPid;
    info.vecEnv = {"PATH=/usr/bin", "HOME=/root", "A=B=C", "DB_PASSWORD=hunter2-marker"};
    ASSERT_TRUE(docker.addContainerProc(kPid, info));
    StandInFinder standIn;
    unlink(standIn.Path().c_str());

    {   // No registry: nothing run, nothing logged.
        DockerLogCapture log;
        stWebSvrRootConf conf;
        EXPECT_FALSE(finder.GetDockerWebSvrRootConf(kPid, conf));
        EXPECT_TRUE(log.lines.empty());
    }
    RegistryScope scope(&docker);
    {   // No finder beside the program.
        DockerLogCapture log;
        stWebSvrRootConf conf;
        EXPECT_FALSE(finder.GetDockerWebSvrRootConf(kPid, conf));
        EXPECT_TRUE(log.Has("2 WebSvrFinder docker proc,but cant not find korvoSvrFinderExe"));
    }
    {   // A good answer: web roots become host paths, the rest stays as the
        // container sees it; the environment travels outside the command line.
        standIn.Install(Answer(kPid));
        chmod(standIn.Path().c_str(), 0755);
        DockerLogCapture log;
        stWebSvrRootConf conf;
        conf.pid = kPid;
        ASSERT_TRUE(finder.GetDockerWebSvrRootConf(kPid, conf));
        EXPECT_EQ(conf.webPaths, (std::set<std::string>{"/proc/812/root/srv/a", "/proc/812/root/usr/share/nginx/html"}));
        EXPECT_EQ(conf.confSets, std::set<std::string>{"/etc/nginx/nginx.conf"});
        EXPECT_EQ(conf.strSvrBinPath, "/usr/sbin/nginx");
        EXPECT_EQ(conf.strSvrType, "NGINX");
        EXPECT_TRUE(conf.filterNFS);
        EXPECT_EQ(conf.pid, kPid);
        EXPECT_TRUE(log.Has("4 WebSvrFinder success get docker webpath:/proc/812/root/usr/share/nginx/html"));

        struct stat st;
        ASSERT_EQ(stat(standIn.Path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);

        // "/bin/sh <finder> <pid> <empty>": the pairs are not an argument.
        std::vector<std::string> argv = StandInFinder::Split0(ReadAll(standIn.ArgvDump()));
        ASSERT_EQ(argv.size(), 4u);
        EXPECT_EQ(argv[1], standIn.Path());
        EXPECT_EQ(argv[2], "4242");
        EXPECT_EQ(argv[3], "");
        EXPECT_EQ(ReadAll(standIn.ArgvDump()).find("hunter2-marker"), std::string::npos);
        std::vector<std::string> env = StandInFinder::Split0(ReadAll(standIn.EnvDump()));
        EXPECT_NE(std::find(env.begin(), env.end(),
                            std::string(WebSvrFinder::kEnvPairsVar) +
                                "=PATH=/usr/bin#*#HOME=/root#*#DB_PASSWORD=hunter2-marker"),
                  env.end());
    }
    {   // The finder found nothing: refused and quoted.
        standIn.Install("Get None Web Svr Root Conf\n");
        DockerLogCapture log;
        stWebSvrRootConf conf;
        EXPECT_FALSE(finder.GetDockerWebSvrRootConf(kPid, conf));
        EXPECT_TRUE(log.Has("3 WebSvrFinder failed to parse docker websvrrootconf result from child, result "
                            "[Get None Web Svr Root Conf\n]"));
    }
    {   // The finder printed nothing.
        standIn.Install("");
        DockerLogCapture log;
        stWebSvrRootConf conf;
        EXPECT_FALSE(finder.GetDockerWebSvrRootConf(kPid, conf));
        EXPECT_TRUE(log.Has("2 WebSvrFinder get docker websrv root conf, fork child process error"));
    }
    {   // A pid the registry does not know: empty pairs, and its web paths
        // cannot be translated, so they stay as the finder gave them.
        const uint32_t kStranger = 5151;
        standIn.Install(Answer(kStranger));
        DockerLogCapture log;
        stWebSvrRootConf conf;
        EXPECT_FALSE(finder.GetDockerWebSvrRootConf(kStranger, conf));
        EXPECT_TRUE(log.Has("2 WebSvrFinder failed switch path to docker path, pid 5151,path:/srv/a"));
        EXPECT_EQ(conf.webPaths, (std::set<std::string>{"/srv/a", "/usr/share/nginx/html"}));
        std::vector<std::string> env = StandInFinder::Split0(ReadAll(standIn.EnvDump()));
        EXPECT_NE(std::find(env.begin(), env.end(), std::string(WebSvrFinder::kEnvPairsVar) + "="), env.end());
    }
    {   // The agent operations send a registered container process to the
        // finder instead of its parser; unregistered ones are parsed here.
        standIn.Install(Answer(static_cast<uint32_t>(getpid())));
        auto pPriv = std::make_unique<WebSvrFinderPrivate>(false);
        auto pParser = std::make_unique<CFakeParser>(3, "NGINX", std::set<std::string>{"test_discovery"});
        CFakeParser* pFake = pParser.get();
        pPriv->RegisterParser(std::move(pParser));
        WebSvrFinder driver(std::move(pPriv));

        stWebSvrRootConf direct;
        ASSERT_TRUE(driver.GetWebSvrRootConfByPid(getpid(), direct));
        EXPECT_EQ(pFake->nParsed, 1);
        EXPECT_EQ(direct.webPaths, std::set<std::string>{"/var/www"});

        stDockerInfo self = info;
        self.strDockerId = "self";
        self.nInitPid = 900;
        ASSERT_TRUE(docker.addContainerProc(static_cast<uint32_t>(getpid()), self));
        driver.ClearAllParsedCache();
        stWebSvrRootConf viaFinder;
        ASSERT_TRUE(driver.GetWebSvrRootConfByPid(getpid(), viaFinder));
        EXPECT_EQ(pFake->nParsed, 1);
        EXPECT_EQ(viaFinder.webPaths,
                  (std::set<std::string>{"/proc/900/root/srv/a", "/proc/900/root/usr/share/nginx/html"}));

        CProcInfo rec(static_cast<uint32_t>(getpid()), 0);
        rec.strExeName = "test_discovery";
        rec.strExePath = "/x/test_discovery";
        CProcInfo* pRec = &rec;
        stWebSvrRootConf byProc;
        ASSERT_TRUE(driver.GetWebSvrRootConfByProc(pRec, byProc));
        EXPECT_EQ(pFake->nParsed, 1);
        EXPECT_EQ(byProc.webPaths, viaFinder.webPaths);
        EXPECT_EQ(byProc.strSvrType, "NGINX");
        docker.deleteProc(static_cast<uint32_t>(getpid()));
    }
}
