#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "discovery/WebSvrFinder.h"
#include "entry/FinderMain.h"

// The agent hands the container's environment over in a variable of the
// finder's environment; a non-empty second argument still takes precedence,
// and the variable never survives into discovery.
TEST(FinderEnvPairsVar, AppliedWhenNoPairsArgumentAndThenDropped)
{
    struct Case {
        const char* var;   // nullptr: not set
        int argc;          // 2: pid only, 3: pid and pairs argument
        const char* arg;
        const char* expectA;
        const char* expectB;
    };
    const Case cases[] = {
        {"KVA=1#*#KVB=2", 2, nullptr, "1", "2"},
        {"KVA=1#*#KVB=2", 3, "", "1", "2"},          // an empty argument is no pairs at all
        {"KVA=1#*#KVB=2", 3, "KVB=arg", nullptr, "arg"}, // the argument wins, as before
        {nullptr, 3, "KVA=x=y#*#KVB=3", nullptr, "3"},
        {"", 3, "", nullptr, nullptr},
    };
    const std::string pid = std::to_string(getpid());
    for (const auto& c : cases) {
        unsetenv("KVA");
        unsetenv("KVB");
        if (c.var) {
            setenv(WebSvrFinder::kEnvPairsVar, c.var, 1);
        } else {
            unsetenv(WebSvrFinder::kEnvPairsVar);
        }
        std::string arg = c.arg ? c.arg : "";
        char* argv[] = {const_cast<char*>("korvoSvrFinder"), const_cast<char*>(pid.c_str()), &arg[0], nullptr};
        // This test process is claimed by no parser: the run ends with the
        // "none" line and status 0 after the environment was applied.
        testing::internal::CaptureStdout();
        int rc = RunFinder(c.argc, argv);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(out, "Get None Web Svr Root Conf\n");
        EXPECT_EQ(std::getenv(WebSvrFinder::kEnvPairsVar), nullptr);
        const char* a = std::getenv("KVA");
        const char* b = std::getenv("KVB");
        EXPECT_EQ(a ? std::string(a) : "<unset>", c.expectA ? c.expectA : "<unset>") << (c.var ? c.var : "-");
        EXPECT_EQ(b ? std::string(b) : "<unset>", c.expectB ? c.expectB : "<unset>") << (c.var ? c.var : "-");
    }
    unsetenv("KVA");
    unsetenv("KVB");
}
