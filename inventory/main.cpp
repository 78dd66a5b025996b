// korvoWebInventory: which web roots exist on this machine. Lists the
// processes, registers the containers it finds, and runs the agent's
// discovery on every process: host servers are parsed directly, container
// servers through korvoSvrFinder beside this program.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "CInventoryPrinter.h"
#include "CWebInventory.h"
#include "util/CFileInfo.h"
#include "util/CLogMessage.h"

namespace {

// Printed to standard output for --help or -h, and to standard error after an unknown option.
const char kUsage[] =
    "Usage: korvoWebInventory [--table] [--verbose] [--help]\n"
    "\n"
    "Finds the web servers running on this machine (Apache httpd, nginx,\n"
    "lighttpd, Tomcat, JBoss, Yonyou NC, Gogs), on the host and in containers,\n"
    "and prints where each keeps its web roots and configuration.\n"
    "\n"
    "Output (default): one JSON line per server, the discovery record:\n"
    "  {\"Pid\":..,\"Port\":0,\"SvrBinPath\":..,\"CmdLine\":..,\"Version\":\"\",\"SvrType\":..,\n"
    "   \"WebPaths\":[..],\"ConfSets\":[..],\"FilterNFS\":..,\"NfsMntSets\":[..]}\n"
    "  plus \"InitPid\" (host pid of the container's first process) for a server\n"
    "  in a container. Its web roots are host paths (/proc/<InitPid>/root/...)\n"
    "  that can be opened from here; SvrBinPath, CmdLine and ConfSets stay as\n"
    "  the container sees them. Web roots on network or memory-backed mounts\n"
    "  inside a container are left out (FilterNFS true).\n"
    "  Only a server's master process is listed, not its workers.\n"
    "\n"
    "  --table    a readable table instead: PID, INIT PID (- on the host), TYPE,\n"
    "             WEB ROOT and CONFIGURATION, one line per root or file.\n"
    "  --verbose  discovery's log lines on standard error.\n"
    "  --help     this text.\n"
    "\n"
    "Needs root: it reads every process's /proc entries and enters containers.\n"
    "Container servers need korvoSvrFinder in the same directory as this\n"
    "program. Exit status 0 when the scan ran, whatever it found; 1 when it\n"
    "cannot run; 2 for a bad option.\n";

} // namespace

int main(int argc, char** argv)
{
    bool bTable = false;
    bool bVerbose = false;
    // Options are read in order: --help answers 0 at once even after other options, while an
    // unknown option met before it answers 2.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--table") == 0) {
            bTable = true;
        } else if (std::strcmp(argv[i], "--verbose") == 0) {
            bVerbose = true;
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        } else {
            std::fprintf(stderr, "korvoWebInventory: unknown option '%s'\n\n%s", argv[i], kUsage);
            return 2;
        }
    }
    // The check is on the effective user id, so any non-root user stops here with status 1, before
    // the scan starts.
    if (geteuid() != 0) {
        std::fprintf(stderr,
                     "korvoWebInventory: must run as root: other users' /proc entries and the containers' "
                     "roots cannot be read otherwise\n");
        return 1;
    }
    // A missing finder is only a warning; the scan still runs and reports the host servers.
    if (!zvk::CFileInfo(CWebInventory::FinderPath()).isFile()) {
        std::fprintf(stderr, "korvoWebInventory: %s not found: servers in containers will be missing\n",
                     CWebInventory::FinderPath().c_str());
    }
    // The sink is set before Run so that discovery's log lines during the scan reach standard
    // error as "[level] module:line text".
    if (bVerbose) {
        zvk::CLogMessage::GetInstance()->SetSink(
            [](int level, const std::string& module, int line, const std::string& text) {
                std::fprintf(stderr, "[%d] %s:%d %s\n", level, module.c_str(), line, text.c_str());
            });
    }

    CWebInventory inventory;
    std::vector<stInventoryEntry> vecEntries;
    if (!inventory.Run(vecEntries)) {
        std::fprintf(stderr, "korvoWebInventory: the process table could not be created\n");
        return 1;
    }
    if (bTable) {
        std::fputs(CInventoryPrinter::ToTable(vecEntries).c_str(), stdout);
    } else {
        // An entry whose JSON cannot be written is skipped without notice, so there can be fewer
        // lines than the servers count in the verbose summary.
        for (const auto& entry : vecEntries) {
            const std::string strLine = CInventoryPrinter::ToJsonLine(entry);
            if (!strLine.empty()) {
                std::fwrite(strLine.data(), 1, strLine.size(), stdout);
                std::fputc('\n', stdout);
            }
        }
    }
    if (bVerbose) {
        const auto& stats = inventory.Stats();
        std::fprintf(stderr, "korvoWebInventory: %zu processes, %zu containers, %zu children skipped, %zu servers\n",
                     stats.nProcs, stats.nContainers, stats.nChildrenSkipped, vecEntries.size());
        // The sink is removed again once the summary is written.
        zvk::CLogMessage::GetInstance()->SetSink(nullptr);
    }
    // Status 0 however many servers were found, none included.
    return 0;
}
