// The process record on its own: construction and the live counter, the host
// control-group test, the chain JSON text, and chain building through the
// table (roots, loops, the walk limit, the copy limit, the exe-check switch).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ProcFactsTestUtil.h"
#include "ProcMngTestUtil.h"

using namespace proctable_test;

namespace {

std::vector<std::string> ChainPids(const CProcInfo* pInfo)
{
    std::vector<std::string> vec;
    for (const stProcChainNode& node : pInfo->lstChain) {
        vec.push_back(std::to_string(node.nPid));
    }
    return vec;
}

} // namespace

TEST(ProcInfoRecord, ConstructorsCountAndCopyKeepsOnlyIdentity)
{
    const int32_t nBase = g_nProcInfoNum.load();
    {
        CProcInfo a(42, 7, 3);
        CProcInfo b(43, 9);
        EXPECT_EQ(g_nProcInfoNum.load(), nBase + 2);
        EXPECT_EQ(a.nRefCount, 1u);
        EXPECT_EQ(a.nDepth, 1u);
        EXPECT_EQ(a.nOrderStamp, -1);
        EXPECT_EQ(a.bReserved3, 1);
        EXPECT_EQ(b.nPPid, 0u);
        EXPECT_EQ(b.nSerial, 9u);

        a.nDepth = 5;
        a.strCmdLine = "x y";
        a.nStartKey = 77;
        a.nRefCount = 3;
        a.lstChain.push_back({42, "x y"});
        CProcInfo c(a);
        EXPECT_EQ(g_nProcInfoNum.load(), nBase + 3);
        EXPECT_EQ(c.nPid, 42u);
        EXPECT_EQ(c.nPPid, 7u);
        EXPECT_EQ(c.nSerial, 3u);
        EXPECT_EQ(c.nDepth, 5u);
        EXPECT_EQ(c.nRefCount, 1u);
        EXPECT_TRUE(c.strCmdLine.empty());
        EXPECT_EQ(c.nStartKey, 0u);
        EXPECT_TRUE(c.lstChain.empty());
        EXPECT_EQ(c.pParent, nullptr);
        EXPECT_EQ(c.pPrev, nullptr);
    }
    EXPECT_EQ(g_nProcInfoNum.load(), nBase);
}

TEST(ProcInfoRecord, HostCgroupTest)
{
    const std::string strPad(250, 'x');
    struct Case {
        const char* name;
        std::string text;
        bool kept;
    } cases[] = {
        {"199 bytes with a short devices line", "4:devices:/\n" + std::string(199 - 12, 'x'), false},
        {"300 bytes with a short devices line", "12:cpu:/\n4:devices:/\n" + std::string(300 - 21, 'x'), true},
        {"300 bytes, devices line carries a container id",
         "4:devices:/docker/" + std::string(64, 'a') + "\n" + std::string(300 - 83, 'x'), false},
        {"no devices line at all", "0::/init.scope\n" + strPad, false},
        {"exactly 200 bytes", "4:devices:/\n" + std::string(200 - 12, 'x'), true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsHostCgroupText(c.text), c.kept) << c.name << " (" << c.text.size() << " bytes)";
    }
}

TEST(ProcInfoRecord, ChainToJson)
{
    struct Case {
        const char* name;
        std::list<stProcChainNode> nodes;
        std::string json;
    } cases[] = {
        {"empty chain", {}, ""},
        {"child and root", {{4242, "nginx -g daemon off;"}, {1000, "/sbin/init"}},
         R"([{"4242":"nginx -g daemon off;"},{"1000":"/sbin/init"}])"},
        {"empty command line", {{1, ""}}, R"([{"1":""}])"},
        {"quotes and backslashes escaped", {{7, "sh -c \"a\\b\""}}, R"([{"7":"sh -c \"a\\b\""}])"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CProcInfo::ChainToJson(c.nodes), c.json) << c.name;
    }
}

class ProcChainTest : public ProcTableTest {};

TEST_F(ProcChainTest, RootsHaveOneElement)
{
    // pid 1, and any process whose parent is 0 or 1, ends the chain.
    struct Case {
        uint32_t pid;
        uint32_t ppid;
    } cases[] = {{kFakePid + 1, 0}, {kFakePid + 2, 1}};
    for (const Case& c : cases) {
        CProcInfo* p = MakeFake(c.pid, c.ppid, "root cmd");
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(table->BuildProcChain(p));
        table->BuildProcChainJson(p);
        EXPECT_EQ(p->pChainRoot, p);
        EXPECT_EQ(p->strChainJson, "[{\"" + std::to_string(c.pid) + "\":\"root cmd\"}]");
        table->ReleaseProcInfo(p);
    }
    CProcInfo one(1, 0, 1);
    EXPECT_TRUE(one.IsChainEnd());
}

TEST_F(ProcChainTest, ChildAdoptsParentChainAndHoldsReferences)
{
    CProcInfo* pRoot = MakeFake(kFakePid + 10, 1, "/sbin/init");
    CProcInfo* pMid = MakeFake(kFakePid + 11, kFakePid + 10, "bash");
    CProcInfo* pLeaf = MakeFake(kFakePid + 12, kFakePid + 11, "nginx -g daemon off;");
    table->BuildProcChainJson(pLeaf); // empty cache stays empty until asked for, after the build
    // The depth is taken from the parent when it is looked up: build the
    // parent's chain first so that it has its final depth.
    ASSERT_TRUE(table->BuildProcChain(pMid));
    ASSERT_TRUE(table->BuildProcChain(pLeaf));
    EXPECT_EQ(pLeaf->pParent, pMid);
    EXPECT_EQ(pLeaf->pChainRoot, pRoot);
    EXPECT_EQ(pMid->pChainRoot, pRoot);
    EXPECT_EQ(pLeaf->nDepth, 3u);
    EXPECT_EQ(ChainPids(pLeaf), (std::vector<std::string>{std::to_string(kFakePid + 12), std::to_string(kFakePid + 11),
                                                            std::to_string(kFakePid + 10)}));
    // Root: table + caller + mid's parent link + mid's root + leaf's root.
    EXPECT_EQ(pRoot->nRefCount, 5u);
    EXPECT_EQ(pMid->nRefCount, 3u); // table + caller + leaf's parent link
    table->BuildProcChainJson(pLeaf);
    EXPECT_EQ(pLeaf->strChainJson, "[{\"" + std::to_string(kFakePid + 12) + "\":\"nginx -g daemon off;\"},{\"" +
                                       std::to_string(kFakePid + 11) + "\":\"bash\"},{\"" +
                                       std::to_string(kFakePid + 10) + "\":\"/sbin/init\"}]");
    CProcInfo* pGotRoot = table->GetChainRootProcInfo(pLeaf);
    EXPECT_EQ(pGotRoot, pRoot);
    CProcInfo* pGotParent = table->GetParentProcInfo(pLeaf);
    EXPECT_EQ(pGotParent, pMid);
    for (CProcInfo* p : {pGotRoot, pGotParent, pRoot, pMid, pLeaf}) {
        table->ReleaseProcInfo(p);
    }
}

TEST_F(ProcChainTest, LoopsAreReportedAndLeaveNoChain)
{
    procfacts_test::CLogCapture log;
    // A process that names itself as its parent.
    CProcInfo* pSelf = MakeFake(kFakePid + 20, kFakePid + 20);
    EXPECT_FALSE(table->BuildProcChain(pSelf));
    EXPECT_TRUE(log.contains("pid loop:" + std::to_string(kFakePid + 20) + " "));
    EXPECT_EQ(pSelf->pChainRoot, nullptr);
    EXPECT_TRUE(pSelf->lstChain.empty());

    // Two records naming each other (a stale record meets a reused pid).
    CProcInfo* pA = MakeFake(kFakePid + 21, kFakePid + 22);
    CProcInfo* pB = MakeFake(kFakePid + 22, kFakePid + 21);
    EXPECT_FALSE(table->BuildProcChain(pA));
    EXPECT_TRUE(log.contains("pid loop:" + std::to_string(kFakePid + 21) + " " + std::to_string(kFakePid + 22) + " "));
    EXPECT_FALSE(table->BuildProcChain(pB));
    EXPECT_EQ(pA->pChainRoot, nullptr);
    EXPECT_EQ(pB->pChainRoot, nullptr);
    // The loop must not keep the two alive once they leave the table.
    table->ReleaseProcInfo(pSelf);
    table->ReleaseProcInfo(pA);
    table->ReleaseProcInfo(pB);
    stProcEvent ev;
    for (uint32_t nPid : {kFakePid + 21, kFakePid + 22}) {
        ev.nPid = nPid;
        CProcInfo* pNew = nullptr;
        // A new start key replaces the record: the old one must die.
        ASSERT_TRUE(table->OnProcExec(nPid, 99, 0, ev, pNew));
        table->ReleaseProcInfo(pNew);
    }
    EXPECT_EQ(listener.RemovedCount(kFakePid + 21), 1u);
    EXPECT_EQ(listener.RemovedCount(kFakePid + 22), 1u);
}

TEST_F(ProcChainTest, WalkLimitEndsTheChainAt31Nodes)
{
    procfacts_test::CLogCapture log;
    // A line of 40 records under a root: the walk from the leaf ends after 30.
    const uint32_t nBase = kFakePid + 100;
    std::vector<CProcInfo*> vec;
    vec.push_back(MakeFake(nBase, 1, "c0"));
    for (uint32_t i = 1; i < 40; ++i) {
        vec.push_back(MakeFake(nBase + i, nBase + i - 1, "c" + std::to_string(i)));
    }
    EXPECT_TRUE(table->BuildProcChain(vec.back()));
    const CProcInfo* pCut = vec[39 - 30];
    EXPECT_TRUE(log.contains("pid chain too large:" + std::to_string(pCut->nPid)));
    EXPECT_EQ(pCut->pChainRoot, pCut);
    EXPECT_EQ(vec.back()->lstChain.size(), 31u);
    EXPECT_EQ(vec.back()->lstChain.back().nPid, pCut->nPid);
    EXPECT_FALSE(vec.back()->bChainTooLong);
    EXPECT_EQ(g_nCmdChainTooLongCount.load(), 0);
    for (CProcInfo* p : vec) {
        table->ReleaseProcInfo(p);
    }
}

TEST_F(ProcChainTest, CopyLimitOf31AncestorsSetsTooLong)
{
    // Build a 31-node chain (own + 30), then a child (copies all 31: not cut)
    // and a grandchild (parent has 32: cut after 31).
    const uint32_t nBase = kFakePid + 200;
    std::vector<CProcInfo*> vec;
    vec.push_back(MakeFake(nBase, 1, "c0"));
    for (uint32_t i = 1; i < 31; ++i) {
        vec.push_back(MakeFake(nBase + i, nBase + i - 1, "c" + std::to_string(i)));
    }
    ASSERT_TRUE(table->BuildProcChain(vec.back()));
    ASSERT_EQ(vec.back()->lstChain.size(), 31u);

    CProcInfo* pChild = MakeFake(nBase + 31, nBase + 30, "child");
    ASSERT_TRUE(table->BuildProcChain(pChild));
    EXPECT_EQ(pChild->lstChain.size(), 32u);
    EXPECT_FALSE(pChild->bChainTooLong);
    EXPECT_EQ(g_nCmdChainTooLongCount.load(), 0);

    CProcInfo* pGrand = MakeFake(nBase + 32, nBase + 31, "grandchild");
    ASSERT_TRUE(table->BuildProcChain(pGrand));
    EXPECT_EQ(pGrand->lstChain.size(), 32u);
    EXPECT_TRUE(pGrand->bChainTooLong);
    EXPECT_EQ(g_nCmdChainTooLongCount.load(), 1);
    EXPECT_EQ(pGrand->lstChain.back().nPid, nBase + 1); // the root c0 was cut off
    vec.push_back(pChild);
    vec.push_back(pGrand);
    for (CProcInfo* p : vec) {
        table->ReleaseProcInfo(p);
    }
}

TEST_F(ProcChainTest, HundredthTooLongChainSwitchesOnExeCheck)
{
    // A parent record with a 32-node chain, made by hand, and children that
    // each adopt it (and so are cut).
    CProcInfo* pParent = MakeFake(kFakePid + 300, kFakePid + 299, "p");
    pParent->pChainRoot = pParent;
    for (int i = 0; i < 32; ++i) {
        pParent->lstChain.push_back({static_cast<uint32_t>(kFakePid + 300 - i), "x"});
    }
    auto cutOne = [&](uint32_t nPid) {
        CProcInfo* pChild = MakeFake(nPid, kFakePid + 300);
        EXPECT_TRUE(table->BuildProcChain(pChild));
        EXPECT_TRUE(pChild->bChainTooLong);
        table->ReleaseProcInfo(pChild);
    };
    uint32_t nPid = kFakePid + 1000;
    for (int i = 0; i < 99; ++i) {
        cutOne(nPid++);
    }
    EXPECT_EQ(g_nCmdChainTooLongCount.load(), 99);
    EXPECT_FALSE(table->GetExeCheckForTest());
    cutOne(nPid++);
    EXPECT_TRUE(table->GetExeCheckForTest());
    table->SetExeCheck(false);
    cutOne(nPid++);
    EXPECT_FALSE(table->GetExeCheckForTest()) << "only the 100th switches it on";
    // The statistics line reads and zeroes the counter.
    EXPECT_NE(table->GetMonitorInfo().find("cmd_chain_too_long:101,"), std::string::npos);
    EXPECT_NE(table->GetMonitorInfo().find("cmd_chain_too_long:0,"), std::string::npos);
    table->ReleaseProcInfo(pParent);
}

TEST_F(ProcChainTest, ReleaseLinksAndClearRelationCacheBalance)
{
    CProcInfo* pRoot = MakeFake(kFakePid + 400, 1, "root");
    CProcInfo* pLeaf = MakeFake(kFakePid + 401, kFakePid + 400, "leaf");
    ASSERT_TRUE(table->BuildProcChain(pLeaf));
    EXPECT_EQ(pRoot->nRefCount, 4u); // table, caller, leaf parent, leaf root
    table->ReleaseProcChainRoot(pLeaf);
    EXPECT_EQ(pLeaf->pChainRoot, nullptr);
    EXPECT_EQ(pRoot->nRefCount, 3u);
    table->ReleaseProcParent(pLeaf);
    EXPECT_EQ(pLeaf->pParent, nullptr);
    EXPECT_EQ(pLeaf->nPPid, 0u);
    EXPECT_EQ(pRoot->nRefCount, 2u);

    // Null is accepted by every chain operation.
    EXPECT_FALSE(table->BuildProcChain(nullptr));
    table->ReleaseProcChainRoot(nullptr);
    table->ReleaseProcParent(nullptr);
    table->ClearProcChain(nullptr);
    table->BuildProcChainJson(nullptr);
    table->SetProcEventTime(nullptr, 5);

    // A parent that left the table and is held only by its child's link dies
    // when the relation cache is cleared.
    CProcInfo* pP = MakeFake(kFakePid + 410, 1, "p");
    CProcInfo* pC = MakeFake(kFakePid + 411, kFakePid + 410, "c");
    ASSERT_TRUE(table->BuildProcChain(pC));
    table->ReleaseProcInfo(pP);
    stProcEvent ev;
    ev.nPid = kFakePid + 410;
    CProcInfo* pNewP = nullptr;
    ASSERT_TRUE(table->OnProcExec(kFakePid + 410, 5, 0, ev, pNewP)); // pid reused: old record detached
    table->ReleaseProcInfo(pNewP);
    EXPECT_EQ(listener.RemovedCount(kFakePid + 410), 0u) << "still held by the child's links";
    table->ClearRelationCache();
    EXPECT_EQ(listener.RemovedCount(kFakePid + 410), 1u);
    EXPECT_TRUE(pC->lstChain.empty());
    EXPECT_EQ(pC->pParent, nullptr);

    // After the reset every chain is rebuilt; a former root (and, with its
    // parent link dropped, every record) is a root of one element again.
    for (CProcInfo* p : {pRoot, pLeaf, pC}) {
        ASSERT_TRUE(table->BuildProcChain(p));
        table->BuildProcChainJson(p);
        EXPECT_EQ(p->pChainRoot, p);
        EXPECT_EQ(p->strChainJson, "[{\"" + std::to_string(p->nPid) + "\":\"" + p->strCmdLine + "\"}]");
    }
    for (CProcInfo* p : {pRoot, pLeaf, pC}) {
        table->ReleaseProcInfo(p);
    }
}
