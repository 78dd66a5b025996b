/*
 * Checks the process record types on their own: the circular intrusive links of CListNode around a
 * head node, that copying a CProcItem carries every data field but not its list links, and the
 * default values of a new stProcUserInfo.
 */
#include <gtest/gtest.h>

#include "CListNode.h"
#include "CProcItem.h"
#include "stProcUserInfo.h"

TEST(ProcRecords, IntrusiveListLinks)
{
    CListNode head;
    ListInit(head);
    EXPECT_TRUE(ListEmpty(head));

    CListNode a;
    CListNode b;
    // With one member the list is a two-node ring: head and a point at each other in both
    // directions.
    ListPushBack(a, head);
    EXPECT_FALSE(ListEmpty(head));
    EXPECT_EQ(head.pNext, &a);
    EXPECT_EQ(head.pPrev, &a);
    EXPECT_EQ(a.pNext, &head);
    EXPECT_EQ(a.pPrev, &head);

    ListPushBack(b, head); // appended at the tail
    EXPECT_EQ(head.pNext, &a);
    EXPECT_EQ(a.pNext, &b);
    EXPECT_EQ(b.pNext, &head);
    EXPECT_EQ(head.pPrev, &b);

    // Unlinking rewires only the neighbours (head and b), which is why a still points at b below.
    ListUnlink(a);
    EXPECT_EQ(head.pNext, &b);
    EXPECT_EQ(b.pPrev, &head);
    EXPECT_EQ(a.pNext, &b); // the unlinked node keeps its old links
    ListUnlink(b);
    EXPECT_TRUE(ListEmpty(head));
    EXPECT_EQ(head.pPrev, &head);
    // b too keeps its stale pointer to head after its own unlink.
    EXPECT_EQ(b.pPrev, &head);
}

TEST(ProcRecords, ProcItemCopyCarriesEveryField)
{
    // A default CProcItem starts with pid 0 and every nReserved slot at -1.
    CProcItem item;
    EXPECT_EQ(item.nPid, 0u);
    for (int v : item.nReserved) {
        EXPECT_EQ(v, -1);
    }
    item.strExePath = "/usr/sbin/nginx";
    item.strExeName = "nginx";
    item.strComm = "nginx";
    item.strCmdLine = "nginx -g daemon off;";
    item.strCgroup = "0::/system.slice/nginx.service";
    item.strArgOffsets = "0,4,6,7,9,19";
    item.nStartTime = 1700000000;
    item.nStartTicks = 4242;
    item.nPid = 10;
    item.nPPid = 1;
    item.strReserved = "r";

    CListNode head;
    ListInit(head);
    // Linking item into a list first gives it non-null links, so the null links checked on the
    // copy show that the copy constructor leaves them out.
    ListPushBack(item, head);
    CProcItem copy(item);
    EXPECT_EQ(copy.strExePath, item.strExePath);
    EXPECT_EQ(copy.strExeName, item.strExeName);
    EXPECT_EQ(copy.strComm, item.strComm);
    EXPECT_EQ(copy.strCmdLine, item.strCmdLine);
    EXPECT_EQ(copy.strCgroup, item.strCgroup);
    EXPECT_EQ(copy.strArgOffsets, item.strArgOffsets);
    EXPECT_EQ(copy.nStartTime, item.nStartTime);
    EXPECT_EQ(copy.nStartTicks, item.nStartTicks);
    EXPECT_EQ(copy.nPid, item.nPid);
    EXPECT_EQ(copy.nPPid, item.nPPid);
    EXPECT_EQ(copy.strReserved, item.strReserved);
    for (int v : copy.nReserved) {
        EXPECT_EQ(v, -1);
    }
    // A copy is not a member of the original's list.
    EXPECT_EQ(copy.pNext, nullptr);
    EXPECT_EQ(copy.pPrev, nullptr);
}

TEST(ProcRecords, UserInfoDefaults)
{
    // Read before construction as a lower bound, since the clock may move on before the default
    // nUpdateTime is taken.
    const uint32_t before = static_cast<uint32_t>(time(nullptr));
    stProcUserInfo info;
    EXPECT_EQ(info.nSession, -1);
    EXPECT_EQ(info.nExeUid, -1);
    EXPECT_EQ(info.nExeGid, -1);
    EXPECT_GE(info.nUpdateTime, before);
    EXPECT_EQ(info.bInherited, 0);
    EXPECT_EQ(info.nRuid, -1);
    EXPECT_EQ(info.nRgid, -1);
    EXPECT_EQ(info.nEuid, -1);
    EXPECT_EQ(info.nEgid, -1);
    EXPECT_EQ(info.nExeMode, 0u);
    EXPECT_TRUE(info.strCwd.empty() && info.strAux.empty() && info.strTtyName.empty());
}
