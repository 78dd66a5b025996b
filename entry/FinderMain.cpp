#include "FinderMain.h"

#include <cstdio>
#include <cstdlib>
#include <limits>

#include "ContainerEntry.h"
#include "discovery/WebSvrFinder.h"
#include "util/CAppliedEnv.h"
#include "util/CStringUtil.h"

using zvk::CStringUtil;

int32_t ConvertPidArg(const char* pArg)
{
    if (pArg == nullptr) {
        return 0;
    }
    const char* p = pArg;
    bool bNegative = false;
    if (*p == '-') {
        bNegative = true;
        ++p;
    }
    // Unsigned arithmetic wraps modulo 2^32 where signed overflow would be
    // undefined; the bits are those of the 32-bit signed accumulation.
    uint32_t nValue = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        nValue = nValue * 10u + static_cast<uint32_t>(*p - '0');
    }
    if (bNegative) {
        nValue = 0u - nValue;
    }
    if (nValue <= static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) {
        return static_cast<int32_t>(nValue);
    }
    return -static_cast<int32_t>(std::numeric_limits<uint32_t>::max() - nValue) - 1;
}

void SetEnvPairs(const std::string& strPairs)
{
    for (const auto& strPiece : CStringUtil::stringSplit(strPairs, "#*#", false)) {
        // Empty parts are kept so that a piece with more than one "=" (A==B,
        // E=x=) has more than two parts and is skipped rather than read with
        // its "=" dropped. A piece with an empty side (A=, =B) is skipped too.
        std::vector<std::string> vecParts = CStringUtil::stringSplit(strPiece, "=", true);
        if (vecParts.size() != 2 || vecParts[0].empty() || vecParts[1].empty()) {
            continue;
        }
        setenv(vecParts[0].c_str(), vecParts[1].c_str(), 1);
        zvk::CAppliedEnv::Record(vecParts[0], vecParts[1]);
    }
}

int RunFinder(int argc, char** argv)
{
    // Created first so that every exit path below destroys it (and its parsers).
    WebSvrFinder finder;

    if (argc < 2) {
        std::printf("invalid para argc:%d\n", argc);
        return -1;
    }
    int32_t nPid = ConvertPidArg(argv[1]);
    if (nPid == 0) {
        std::printf("invalid websrv pid:%s\n", argv[1]);
        return -1;
    }
    // Pids go into /proc paths as unsigned numbers; "-5" names 4294967291.
    const uint32_t nReportPid = static_cast<uint32_t>(nPid);
    uint32_t nViewPid = nReportPid;

    bool bSameNs = IsSamePidNamespace(nReportPid);
    // The container's environment is applied whether or not we move into it.
    // The agent hands it over in our environment rather than on the command
    // line (readable by every local user); the variable itself is dropped so
    // that discovery never sees it.
    const char* pEnvPairs = std::getenv(WebSvrFinder::kEnvPairsVar);
    std::string strEnvPairs = pEnvPairs ? pEnvPairs : "";
    unsetenv(WebSvrFinder::kEnvPairsVar);
    if (argc > 2 && argv[2][0] != '\0') {
        SetEnvPairs(argv[2]);
    } else {
        SetEnvPairs(strEnvPairs);
    }
    if (!bSameNs && !EnterContainerRoot(nViewPid)) {
        std::printf("failed to switch to docker name space for pid %s\n", argv[1]);
        return -1;
    }

    std::string strJson;
    if (finder.GetWebSvrRootConfJson(nViewPid, nReportPid, strJson)) {
        std::fwrite(strJson.data(), 1, strJson.size(), stdout);
        std::fputc('\n', stdout);
    } else {
        std::printf("Get None Web Svr Root Conf\n");
    }
    return 0;
}
