#include <gtest/gtest.h>

#include <unistd.h>

#include "MtTestSupport.h"
#include "ModuleMetadata/korvoProcMng/ProcMngPri.h"
#include "util/CStringUtil.h"

using namespace mttest;

namespace {

// The process table registers itself as a provider when it is created and
// reports its live record count in every report.
TEST_F(MtFixture, ProcessTableReportsItsRecordCount)
{
    ASSERT_TRUE(CMtIntf::StartMt(&sender, "morvakest"));
    ASSERT_TRUE(CProcMng::CreateInstance());
    ASSERT_NE(CProcMng::m_pPriv, nullptr);

    CProcInfo* pInfo = nullptr;
    ASSERT_TRUE(CProcMng::m_pPriv->CreateProcInfoByPid(static_cast<uint32_t>(getpid()), pInfo));
    ASSERT_NE(pInfo, nullptr);
    const int32_t nLive = g_nProcInfoNum.load();
    EXPECT_GE(nLive, 1);

    // Nothing else changed: the table's answer alone sends the report, each time.
    for (int round = 0; round < 2; ++round) {
        const size_t nBefore = sender.GetSentCount();
        TickWhenDue();
        ASSERT_EQ(sender.GetSentCount(), nBefore + 1) << round;
        auto mapReport = ParseReport(LastBody());
        EXPECT_EQ(mapReport["morvakestmonitor_proc_info_num"], zvk::CStringUtil::IntToString(nLive));
    }

    CProcMng::m_pPriv->ReleaseProcInfo(pInfo);
    CProcMng::DestroyInstance();
    CMtIntf::SetMtChanged();
    TickWhenDue();
    EXPECT_EQ(ParseReport(LastBody()).count("morvakestmonitor_proc_info_num"), 0u)
        << "a destroyed table is no longer asked";
}

} // namespace
