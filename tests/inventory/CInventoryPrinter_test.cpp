/*
 * Pins down the exact text of the inventory printer's two formats: one JSON line per record, and
 * an aligned table with a count footer. Entry fixes the binary path and server type, so the cases
 * differ only in pid, init pid, web roots and configuration files.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inventory/CInventoryPrinter.h"

namespace {

// The web and conf arguments are std::set values, so roots and files reach the printer already
// sorted.
stInventoryEntry Entry(uint64_t pid, uint32_t initPid, std::set<std::string> web, std::set<std::string> conf)
{
    stInventoryEntry e;
    e.conf.pid = pid;
    e.conf.strSvrBinPath = "/usr/sbin/nginx";
    e.conf.strSvrType = "NGINX";
    e.conf.webPaths = std::move(web);
    e.conf.confSets = std::move(conf);
    e.nInitPid = initPid;
    return e;
}

} // namespace

TEST(CInventoryPrinter, JsonLineIsTheRecordPlusInitPidForContainers)
{
    // With nInitPid 0 there is no InitPid key. Pid 20 with init pid 812 ends with "InitPid":812.
    // The newline in CmdLine is written as \n.
    EXPECT_EQ(CInventoryPrinter::ToJsonLine(Entry(10, 0, {"/var/www"}, {"/etc/nginx/nginx.conf"})),
              "{\"Pid\":10,\"Port\":0,\"SvrBinPath\":\"/usr/sbin/nginx\",\"CmdLine\":\"\",\"Version\":\"\","
              "\"SvrType\":\"NGINX\",\"WebPaths\":[\"/var/www\"],\"ConfSets\":[\"/etc/nginx/nginx.conf\"],"
              "\"FilterNFS\":false,\"NfsMntSets\":[]}");
    stInventoryEntry ct = Entry(20, 812, {"/proc/812/root/srv/www"}, {"/srv/nginx.conf"});
    ct.conf.filterNFS = true;
    ct.conf.strCmdLine = "nginx: master\nprocess";
    EXPECT_EQ(CInventoryPrinter::ToJsonLine(ct),
              "{\"Pid\":20,\"Port\":0,\"SvrBinPath\":\"/usr/sbin/nginx\",\"CmdLine\":\"nginx: master\\nprocess\","
              "\"Version\":\"\",\"SvrType\":\"NGINX\",\"WebPaths\":[\"/proc/812/root/srv/www\"],"
              "\"ConfSets\":[\"/srv/nginx.conf\"],\"FilterNFS\":true,\"NfsMntSets\":[],\"InitPid\":812}");
}

TEST(CInventoryPrinter, TableTakesOneLinePerRootOrFile)
{
    std::vector<stInventoryEntry> entries = {
        Entry(10, 0, {"/var/www", "/srv/b"}, {"/etc/nginx/nginx.conf"}),
        Entry(20, 812, {}, {"/srv/a.conf", "/srv/b\tc.conf"}),
    };
    // Columns are padded to fixed widths. Each root or file after the first goes on its own line
    // under blank columns. An init pid of 0 and an empty root set both print "-", and the tab in
    // "/srv/b\tc.conf" becomes "?".
    EXPECT_EQ(CInventoryPrinter::ToTable(entries),
              "PID      INIT PID TYPE      WEB ROOT  CONFIGURATION\n"
              "10       -        NGINX     /srv/b    /etc/nginx/nginx.conf\n"
              "                            /var/www\n"
              "20       812      NGINX     -         /srv/a.conf\n"
              "                                      /srv/b?c.conf\n"
              "2 web servers\n");
    // With no rows the header has only one space after WEB ROOT, so that column's width depends on
    // the rows printed.
    EXPECT_EQ(CInventoryPrinter::ToTable({}), "PID      INIT PID TYPE      WEB ROOT CONFIGURATION\n0 web servers\n");
}
