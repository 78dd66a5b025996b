/*
 * Exercises DockerMng, a registry that maps process ids to containers and counts each container's
 * processes. When a container's last process goes, or its init process moves, the container
 * retires into a zombie cache keyed by init pid and id, and registered listeners are told its init
 * pid. Other tests cover lookups by pid, id and group key, path translation under /proc/<init
 * pid>/root, the storage-layer lookup, capacity overflow that clears the registry at most once per
 * time window shared by all instances, and concurrent use. FakeClocks swaps in test-driven tick
 * and wall clocks, so expiry and window edges can be hit exactly.
 */
#include "DockerMng.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "ProcFactsTestUtil.h"
#include "util/CGetTickClock.h"
#include "util/CTimeUtil.h"

using procfacts_test::CLogCapture;

namespace {

// Records every notification so tests can check how many containers retired and in what order, by
// init pid.
class CRecordingListener : public IDockerListener {
public:
    void onContainerStart(const uint32_t&) override { ++nStarts; }
    void onContainerExit(const uint32_t& nInitPid) override
    {
        ++nExits;
        vecExitPids.push_back(nInitPid); // called under the registry lock
    }
    // The counts are atomic because exits can arrive from several writer threads in the concurrent
    // test; they are read only after those threads are joined.
    std::atomic<int> nStarts{0};
    std::atomic<int> nExits{0};
    std::vector<uint32_t> vecExitPids;
};

// Builds a minimal container record: only id, init pid and group key are set, and the key defaults
// to 0.
stDockerInfo Info(const std::string& id, uint32_t initPid, int64_t key = 0)
{
    stDockerInfo info;
    info.strDockerId = id;
    info.nInitPid = initPid;
    info.nGroupKey = key;
    return info;
}

// A container that is not registered gives -1, which keeps a retired container apart from one that
// has a count of zero.
int32_t ProcCount(DockerMng& mng, const std::string& id)
{
    stDockerInfo info;
    return mng.getDockerInfoById(id, info) ? info.nProcCount : -1;
}

// Replaceable clocks for the time-driven paths.
std::atomic<uint64_t> g_tick{0};
// Both fake clocks read atomics, so a test thread can move time while registry threads read it.
uint64_t FakeTick() { return g_tick.load(); }
std::atomic<int64_t> g_now{0};
time_t FakeNow() { return static_cast<time_t>(g_now.load()); }

// Sets the tick and wall-time sources for one test scope. s_lastClearTime is reset on both entry
// and exit, because it is shared by all DockerMng instances, and a clear left over from another
// test would otherwise suppress or allow a clear here.
struct FakeClocks {
    FakeClocks()
    {
        zvk::CGetTickClock::GetInstance()->SetSourceForTest(FakeTick);
        zvk::CTimeUtil::SetNowForTest(FakeNow);
        DockerMng::s_lastClearTime = 0;
    }
    ~FakeClocks()
    {
        zvk::CGetTickClock::GetInstance()->SetSourceForTest(nullptr);
        zvk::CTimeUtil::SetNowForTest(nullptr);
        DockerMng::s_lastClearTime = 0;
    }
};

} // namespace

TEST(DockerMng, RegistrationLifecycle)
{
    CLogCapture log;
    DockerMng mng;
    CRecordingListener listener;
    ASSERT_TRUE(mng.addListener(&listener));

    // tryAddContainerProc only attaches a pid to a container id that is already registered.
    EXPECT_FALSE(mng.tryAddContainerProc("c1", 101)); // unknown container
    stDockerInfo none;
    EXPECT_FALSE(mng.getDockerInfo(101, none));

    stDockerInfo c1 = Info("c1", 100);
    c1.nProcCount = 9;
    ASSERT_TRUE(mng.addContainerProc(100, c1));
    // The stored count starts at 1 whatever the caller put in nProcCount.
    EXPECT_EQ(c1.nProcCount, 1); // written in the caller's object too
    EXPECT_FALSE(mng.addContainerProc(100, c1)); // same pid, same known container
    EXPECT_EQ(ProcCount(mng, "c1"), 1);

    EXPECT_TRUE(mng.tryAddContainerProc("c1", 101));
    EXPECT_TRUE(mng.tryAddContainerProc("c1", 101)); // again: true, not counted twice
    EXPECT_EQ(ProcCount(mng, "c1"), 2);
    stDockerInfo same = Info("c1", 100);
    EXPECT_TRUE(mng.addContainerProc(102, same)); // new pid of a known container
    EXPECT_EQ(ProcCount(mng, "c1"), 3);

    // 102 moves to a new container: c1 loses one process and lives on.
    stDockerInfo c2 = Info("c2", 200);
    // Re-registering pid 102 under c2 moves it: c1's count drops from 3 to 2, and c2 starts at 1.
    ASSERT_TRUE(mng.addContainerProc(102, c2));
    EXPECT_EQ(ProcCount(mng, "c1"), 2);
    EXPECT_EQ(ProcCount(mng, "c2"), 1);
    // Pid 102 now belongs to c2, so asking to attach it to c1 fails and logs the mismatch.
    EXPECT_FALSE(mng.tryAddContainerProc("c1", 102));
    EXPECT_TRUE(log.contains("DockerMng::tryAddContainerProc docker id c1 and pid 102 already exist, but dockerid not match"));

    // deleteProc returns true only when it removes a container's last process; that retires the
    // container and passes its init pid to the listener.
    EXPECT_FALSE(mng.deleteProc(101)); // c1 keeps pid 100
    EXPECT_EQ(listener.nExits, 0);
    EXPECT_TRUE(mng.deleteProc(102)); // last process of c2
    EXPECT_TRUE(mng.deleteProc(100)); // last process of c1
    EXPECT_FALSE(mng.deleteProc(100));
    // The exit order follows the order of retirement, and each entry is the init pid, not the
    // deleted pid.
    EXPECT_EQ(listener.vecExitPids, (std::vector<uint32_t>{200, 100}));
    EXPECT_EQ(listener.nStarts, 0);
    EXPECT_TRUE(log.contains("insert docker c1 , initPid 100 to Zombie cache"));

    stDockerInfo zombie;
    ASSERT_TRUE(mng.getZombieByInitPid(100, zombie));
    EXPECT_EQ(zombie.strDockerId, "c1");
    ASSERT_TRUE(mng.getZombieByDockerId("c2", zombie));
    EXPECT_EQ(zombie.nInitPid, 200u);
    EXPECT_FALSE(mng.getZombieByDockerId("c", zombie));
    // A retired container is reachable only through the zombie lookups, not through
    // getDockerInfoById.
    EXPECT_FALSE(mng.getDockerInfoById("c1", zombie));

    std::list<std::string> retired = {"older"};
    // Retired ids come out in retirement order and are placed ahead of what the list already held.
    EXPECT_TRUE(mng.getRetiredIds(retired));
    EXPECT_EQ(retired, (std::list<std::string>{"c2", "c1", "older"}));
}

// Re-registering an init pid under another container retires the old container at once, even while
// other pids still point at it.
TEST(DockerMng, InitialProcessMovingRetiresItsContainer)
{
    CLogCapture log;
    DockerMng mng;
    CRecordingListener listener;
    mng.addListener(&listener);
    stDockerInfo c1 = Info("c1", 100);
    mng.addContainerProc(100, c1);
    mng.tryAddContainerProc("c1", 101);
    mng.tryAddContainerProc("c1", 102);

    stDockerInfo c3 = Info("c3", 100);
    ASSERT_TRUE(mng.addContainerProc(100, c3));
    EXPECT_EQ(listener.vecExitPids, (std::vector<uint32_t>{100}));
    EXPECT_EQ(ProcCount(mng, "c1"), -1);
    stDockerInfo zombie;
    EXPECT_TRUE(mng.getZombieByDockerId("c1", zombie));

    // Its other processes now point at a container that is gone.
    EXPECT_FALSE(mng.deleteProc(101));
    EXPECT_TRUE(log.contains("delete pid 101 for docker mng, cant found from docker Map"));

    // Re-adding a pid whose container was retired re-creates the container.
    stDockerInfo again = Info("c1", 100);
    EXPECT_TRUE(mng.addContainerProc(102, again));
    EXPECT_EQ(ProcCount(mng, "c1"), 1);
}

// Three containers share two group keys (a and b use 7, c uses 9); pid 1234 is a non-init process
// of a, so translations must go through a's init pid 900.
TEST(DockerMng, LookupsAndPathTranslation)
{
    DockerMng mng;
    stDockerInfo a = Info("a", 900, 7);
    a.vecEnv = {"PATH=/bin", "X=1"};
    a.vecAux = {"aux"};
    a.setMountPaths = {"/srv/site", "/var/data"};
    stDockerInfo b = Info("b", 800, 7);
    stDockerInfo c = Info("c", 700, 9);
    ASSERT_TRUE(mng.addContainerProc(900, a));
    ASSERT_TRUE(mng.tryAddContainerProc("a", 1234));
    ASSERT_TRUE(mng.addContainerProc(800, b));
    ASSERT_TRUE(mng.addContainerProc(700, c));

    std::string path = "/srv/site";
    ASSERT_TRUE(mng.getHostPath(1234, path));
    // The container path is prefixed with /proc/<init pid>/root, which is how the host reaches the
    // container's root file system.
    EXPECT_EQ(path, "/proc/900/root/srv/site");
    path = "/srv/site";
    // For an unknown pid the call returns false and leaves the path as it was.
    EXPECT_FALSE(mng.getHostPath(4321, path));
    EXPECT_EQ(path, "/srv/site");
    uint32_t initPid = 0;
    ASSERT_TRUE(mng.getInitPid(1234, initPid));
    EXPECT_EQ(initPid, 900u);

    std::vector<std::string> env = {"old"};
    ASSERT_TRUE(mng.getDockerEnv(1234, env));
    EXPECT_EQ(env, a.vecEnv);
    env = {"old"};
    // An empty environment counts as not found, and the output vector is left untouched rather
    // than cleared.
    EXPECT_FALSE(mng.getDockerEnv(800, env)); // empty environment
    EXPECT_EQ(env, std::vector<std::string>{"old"});

    std::set<std::string> mounts = {"/nfs"};
    // getMountPaths adds to the caller's set without clearing it, so the /nfs entry remains.
    mng.getMountPaths(1234, mounts);
    EXPECT_EQ(mounts, (std::set<std::string>{"/nfs", "/srv/site", "/var/data"}));
    mounts.clear();
    // With true, each mount path is given under /proc/900/root, the same translation getHostPath
    // uses.
    mng.getMountPathsEx(mounts, 1234, true);
    EXPECT_EQ(mounts, (std::set<std::string>{"/proc/900/root/srv/site", "/proc/900/root/var/data"}));
    mounts.clear();
    mng.getMountPathsEx(mounts, 0, true);
    mng.getMountPathsEx(mounts, 4321, true);
    EXPECT_TRUE(mounts.empty());
    struct {
        const char* root;
        size_t want;
    } roots[] = {{"/proc/1234/root", 2}, {"/proc/1234/root/etc/nginx", 2}, {"proc//1234//root", 2},
                 {"/proc/1234", 0},      {"/proc/abc/root", 0},           {"/proc/0/root", 0},
                 {"/sys/1234/root", 0},  {"/proc/-5/root", 0}};
    // The pid is read from a /proc/<pid>/root prefix. Doubled slashes, a missing leading slash and
    // trailing subpaths are accepted; a zero, negative or non-numeric pid, a missing root
    // component or another top directory gives nothing.
    for (const auto& r : roots) {
        mounts.clear();
        mng.getMountPathsByRootPath(mounts, r.root, false);
        EXPECT_EQ(mounts.size(), r.want) << r.root;
    }

    std::list<std::string> ids;
    EXPECT_TRUE(mng.getDockerIdsByKey(7, ids));
    // Ids come back in registration order.
    EXPECT_EQ(ids, (std::list<std::string>{"a", "b"}));
    ids.clear();
    EXPECT_FALSE(mng.getDockerIdsByKey(8, ids));
    EXPECT_TRUE(mng.getAllDockerIds(ids));
    EXPECT_EQ(ids, (std::list<std::string>{"a", "b", "c"}));
    std::list<uint32_t> pids;
    EXPECT_TRUE(mng.getAllInitPids(pids));
    EXPECT_EQ(pids, (std::list<uint32_t>{900, 800, 700}));
    pids.clear();
    mng.getInitPidsPerKey(pids);
    // getInitPidsPerKey gives one init pid per group key, the first one registered: 900 for key 7
    // and 700 for key 9.
    EXPECT_EQ(pids, (std::list<uint32_t>{900, 700}));

    stDockerInfo regroup = Info("b", 0, 9);
    // Only the id and the key of the record are used: b moves from key 7 to key 9, and its init
    // pid of 0 here is not applied.
    mng.updateGroupKey(regroup);
    mng.updateGroupKey(Info("zzz", 0, 9)); // unknown: ignored
    ids.clear();
    EXPECT_TRUE(mng.getDockerIdsByKey(9, ids));
    EXPECT_EQ(ids, (std::list<std::string>{"b", "c"}));

    // clearAuxList empties only vecAux; the check below shows that the environment survives.
    EXPECT_TRUE(mng.clearAuxList("a"));
    EXPECT_FALSE(mng.clearAuxList("zzz"));
    stDockerInfo got;
    ASSERT_TRUE(mng.getDockerInfo(1234, got));
    EXPECT_TRUE(got.vecAux.empty());
    EXPECT_EQ(got.vecEnv, a.vecEnv);

    // clearAll drops both maps, so no id or pid lookup succeeds afterward.
    mng.clearAll();
    ids.clear();
    EXPECT_FALSE(mng.getAllDockerIds(ids));
    EXPECT_FALSE(mng.getInitPid(1234, initPid));
}

TEST(DockerMng, PathLayer)
{
    char tmpl[] = "/tmp/procfacts-upper-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string upper = tmpl;
    struct Cleanup {
        std::string d;
        // Uses the shell to remove the temporary tree; the leading ! discards the result so that
        // no unused-result warning is raised.
        ~Cleanup() { (void)!system(("rm -rf '" + d + "'").c_str()); }
    } cleanup{upper};
    ASSERT_EQ(mkdir((upper + "/etc").c_str(), 0700), 0);
    // A regular file present in the upper directory is what makes /etc/app.conf report upperdir.
    std::ofstream(upper + "/etc/app.conf") << "changed";

    DockerMng mng;
    stDockerInfo ov = Info("ov", 10);
    // The mixed-case driver name still selects the overlay handling, as the cases below show.
    ov.strStorageDriver = "Overlay2";
    ov.strUpperDir = upper;
    ov.vecMounts = {{"/host/data", "/data"}, {"/host/conf", "/etc/app.d"}};
    stDockerInfo dm = Info("dm", 20);
    dm.strStorageDriver = "devicemapper";
    stDockerInfo noUpper = Info("nu", 30);
    noUpper.strStorageDriver = "aufs";
    stDockerInfo far = Info("far", 40);
    far.strStorageDriver = "overlay";
    far.strUpperDir = upper;
    // Two hundred non-matching mounts come first, so the matching /data entry falls beyond the
    // part of the list that is examined.
    for (int i = 0; i < 200; ++i) {
        far.vecMounts.push_back({"/h", "/unrelated" + std::to_string(i)});
    }
    far.vecMounts.push_back({"/h", "/data"}); // the 201st is not examined
    mng.addContainerProc(10, ov);
    mng.addContainerProc(20, dm);
    mng.addContainerProc(30, noUpper);
    mng.addContainerProc(40, far);

    struct {
        const char* id;
        const char* path;
        bool ok;
        const char* kind;
    } cases[] = {
        {"ov", "/etc/app.conf", true, "upperdir"},
        {"ov", "/data/www/index.html", true, "bind"},
        {"ov", "/DATA", true, "bind"},               // compared without regard to case
        {"ov", "/etc/app.d/x.conf", true, "bind"},
        {"ov", "/usr/share/nginx/index.html", true, "lowerdir"},
        {"ov", "/etc", true, "lowerdir"},           // a directory is not a changed file
        {"dm", "/etc/app.conf", false, "devicemapper"},
        {"nu", "/etc/app.conf", false, "aufs"},
        {"unknown", "/etc/app.conf", false, ""},
        {"far", "/data/x", true, "lowerdir"},
    };
    // Overlay containers report upperdir for a file changed in the upper directory, bind for a
    // path under a mount destination, and lowerdir otherwise. Other drivers return false and name
    // the driver; an unknown id returns false with an empty kind.
    for (const auto& c : cases) {
        std::string kind = "untouched";
        EXPECT_EQ(mng.getPathLayer(c.id, c.path, kind), c.ok) << c.id << " " << c.path;
        EXPECT_EQ(kind, c.kind) << c.id << " " << c.path;
    }
    std::string kind = "untouched";
    // An empty id or an empty path returns false without touching kind.
    EXPECT_FALSE(mng.getPathLayer("", "/x", kind));
    EXPECT_FALSE(mng.getPathLayer("ov", "", kind));
    EXPECT_EQ(kind, "untouched");
}

TEST(DockerMng, ZombiesExpireAfter300000Ticks)
{
    CLogCapture log;
    FakeClocks clocks;
    DockerMng mng;
    g_tick = 1000;
    stDockerInfo a = Info("a", 10);
    mng.addContainerProc(10, a);
    ASSERT_TRUE(mng.deleteProc(10));
    g_tick = 5000;
    stDockerInfo b = Info("b", 20);
    mng.addContainerProc(20, b);
    ASSERT_TRUE(mng.deleteProc(20));

    stDockerInfo z;
    ASSERT_TRUE(mng.getZombieByInitPid(10, z));
    // The zombie keeps the tick of its retirement.
    EXPECT_EQ(z.nZombieTick, 1000u);
    g_tick = 301000; // exactly the limit: kept
    mng.clearTimeoutZombie();
    EXPECT_TRUE(mng.getZombieByInitPid(10, z));
    // Expiry needs more than 300000 ticks since retirement: 301001 - 1000 = 300001 goes, while b,
    // retired at 5000, is only 296001 ticks old and stays.
    g_tick = 301001;
    mng.clearTimeoutZombie();
    EXPECT_FALSE(mng.getZombieByInitPid(10, z));
    EXPECT_TRUE(mng.getZombieByInitPid(20, z));
    EXPECT_TRUE(log.contains("clear time out zombie docker id a, initPid 10"));

    // A later retirement under the same init pid replaces the older record.
    stDockerInfo b2 = Info("b2", 20);
    // Pid 21 is registered with init pid 20, so retiring b2 files a zombie under the same init pid
    // as b and replaces it.
    mng.addContainerProc(21, b2);
    ASSERT_TRUE(mng.deleteProc(21));
    ASSERT_TRUE(mng.getZombieByInitPid(20, z));
    EXPECT_EQ(z.strDockerId, "b2");
    // clearAll leaves the zombies alone.
    mng.clearAll();
    EXPECT_TRUE(mng.getZombieByInitPid(20, z));
}

TEST(DockerMng, CapacityClearsOncePerWindow)
{
    CLogCapture log;
    FakeClocks clocks;
    DockerMng mng;
    CRecordingListener listener;
    mng.addListener(&listener);
    g_now = 1000000;

    // Puts pids 1 through kMaxProcs into one container, filling the process table to its limit.
    auto fill = [&mng] {
        stDockerInfo c = Info("big", 1);
        mng.addContainerProc(1, c);
        for (uint32_t pid = 2; pid <= DockerMng::kMaxProcs; ++pid) {
            mng.addContainerProc(pid, c);
        }
    };
    fill();
    EXPECT_FALSE(mng.isExceedCapacity()); // 49,150 is still within
    // An already registered pid answers true without a capacity check.
    EXPECT_TRUE(mng.tryAddContainerProc("big", 2));
    EXPECT_FALSE(log.contains("exceed max capacity"));

    // The next new process overflows the table: both maps are cleared.
    EXPECT_FALSE(mng.tryAddContainerProc("big", 60000));
    EXPECT_TRUE(log.contains("TryAddContainerProc procMap or dockerMap exceed max capacity, clear All"));
    std::list<std::string> ids;
    EXPECT_FALSE(mng.getAllDockerIds(ids));
    EXPECT_EQ(listener.nExits, 0); // clearing notifies nobody
    // The shared clear time records the fake wall clock at the moment of the clear.
    EXPECT_EQ(DockerMng::s_lastClearTime.load(), 1000000);

    // Within 14,400 seconds the registry keeps growing.
    fill();
    // Exactly 14400 seconds after the last clear is still inside the window, so the overflowing
    // add succeeds and the registry grows past its limit.
    g_now = 1000000 + 14400;
    EXPECT_TRUE(mng.tryAddContainerProc("big", 60001));
    EXPECT_TRUE(mng.isExceedCapacity());
    g_now = 1000000 + 14401;
    // One second later the window has passed: the add fails and the registry is cleared again.
    EXPECT_FALSE(mng.tryAddContainerProc("big", 60002));
    EXPECT_FALSE(mng.getAllDockerIds(ids));

    // Too many containers overflow as well.
    g_now += 14401;
    // kMaxDockers + 1 containers, one process each, overflow the container table while the process
    // table stays small.
    for (uint32_t i = 0; i <= DockerMng::kMaxDockers; ++i) {
        stDockerInfo c = Info("c" + std::to_string(i), 100000 + i);
        mng.addContainerProc(100000 + i, c);
    }
    EXPECT_TRUE(mng.isExceedCapacity());
    EXPECT_FALSE(mng.tryAddContainerProc("c0", 5));
    EXPECT_FALSE(mng.getAllDockerIds(ids));
}

TEST(DockerMng, ConcurrentRegistrationLookupsAndTranslation)
{
    DockerMng mng;
    CRecordingListener listener;
    mng.addListener(&listener);

    constexpr int kWriters = 3;
    constexpr int kReaders = 2;
    constexpr uint32_t kContainers = 150; // per writer
    constexpr uint32_t kProcs = 5;        // per container, the first is the init process
    std::atomic<bool> go{false};
    std::atomic<int> writersLeft{kWriters};
    std::atomic<int> badTranslations{0};
    std::atomic<long> lookups{0};

    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w] {
            // Start once every reader is running, so that the phases overlap.
            while (!go || lookups < kReaders) {
                std::this_thread::yield();
            }
            for (uint32_t k = 0; k < kContainers; ++k) {
                // Pid ranges are 10 apart per container and a million apart per writer, so
                // base..base+4 never collides across containers or writers.
                const uint32_t base = 1000000u * (w + 1) + k * 10;
                stDockerInfo info = Info("w" + std::to_string(w) + "-" + std::to_string(k), base, w);
                info.setMountPaths = {"/m"};
                mng.addContainerProc(base, info);
                for (uint32_t j = 1; j < kProcs; ++j) {
                    EXPECT_TRUE(mng.tryAddContainerProc(info.strDockerId, base + j));
                }
                // Remove the init process last so that only the count retires it.
                for (uint32_t j = kProcs; j-- > 0;) {
                    EXPECT_EQ(mng.deleteProc(base + j), j == 0);
                }
            }
            --writersLeft;
        });
    }
    for (int r = 0; r < kReaders; ++r) {
        threads.emplace_back([&, r] {
            while (!go) {
                std::this_thread::yield();
            }
            uint32_t k = 0;
            do {
                // Each reader cycles through one writer's containers; a container may not exist
                // yet or may already be retired, so a failed lookup is fine and only a wrong
                // translation is counted.
                const uint32_t base = 1000000u * (r % kWriters + 1) + (k++ % kContainers) * 10;
                std::string path = "/srv";
                if (mng.getHostPath(base + 2, path) && path != "/proc/" + std::to_string(base) + "/root/srv") {
                    ++badTranslations;
                }
                stDockerInfo info;
                mng.getDockerInfo(base + 1, info);
                std::set<std::string> mounts;
                // Any mount found through the root path of base+3 must be translated with the init
                // pid base, not with the pid from the path.
                mng.getMountPathsByRootPath(mounts, "/proc/" + std::to_string(base + 3) + "/root", true);
                for (const std::string& m : mounts) {
                    if (m != "/proc/" + std::to_string(base) + "/root/m") {
                        ++badTranslations;
                    }
                }
                std::list<uint32_t> pids;
                mng.getInitPidsPerKey(pids);
                std::list<std::string> retired;
                mng.getRetiredIds(retired);
                mng.clearTimeoutZombie();
                mng.isExceedCapacity();
                // The do-while makes every reader finish at least one round, which the writers'
                // start condition depends on.
                ++lookups;
            } while (writersLeft > 0);
        });
    }
    go = true;
    for (auto& t : threads) {
        t.join();
    }

    const int total = kWriters * static_cast<int>(kContainers);
    EXPECT_EQ(badTranslations, 0);
    EXPECT_GT(lookups, 0);
    // Every container retires exactly once, and ids end up only in the retired list and the zombie
    // cache.
    EXPECT_EQ(listener.nExits, total);
    std::list<std::string> ids;
    EXPECT_FALSE(mng.getAllDockerIds(ids));
    std::list<std::string> retired;
    mng.getRetiredIds(retired);
    EXPECT_EQ(retired.size(), static_cast<size_t>(total));
    for (int w = 0; w < kWriters; ++w) {
        for (uint32_t k = 0; k < kContainers; ++k) {
            stDockerInfo z;
            ASSERT_TRUE(mng.getZombieByInitPid(1000000u * (w + 1) + k * 10, z));
            EXPECT_EQ(z.strDockerId, "w" + std::to_string(w) + "-" + std::to_string(k));
        }
    }
}

TEST(DockerMng, ConcurrentOverflowsClearOncePerWindow)
{
    // Two registries overflow at the same moment from two threads: the
    // shared clear time lets exactly one of them clear in this window.
    FakeClocks clocks;
    g_now = 5000000;
    DockerMng first;
    DockerMng second;
    for (DockerMng* mng : {&first, &second}) {
        stDockerInfo c = Info("big", 1);
        // Each registry is filled to exactly kMaxProcs pids, so the next new pid overflows it.
        for (uint32_t pid = 1; pid <= DockerMng::kMaxProcs; ++pid) {
            mng->addContainerProc(pid, c);
        }
    }
    std::atomic<bool> go{false};
    std::atomic<int> cleared{0};
    std::vector<std::thread> threads;
    for (DockerMng* mng : {&first, &second}) {
        threads.emplace_back([&, mng] {
            while (!go) {
                std::this_thread::yield();
            }
            for (uint32_t pid = 100000; pid < 100050; ++pid) {
                // Each thread adds new pids until one call fails; a failure means that registry
                // overflowed and cleared itself.
                if (!mng->tryAddContainerProc("big", pid)) {
                    ++cleared;
                    break;
                }
            }
        });
    }
    go = true;
    for (auto& t : threads) {
        t.join();
    }
    // Only one of the two overflows may clear, because s_lastClearTime is shared.
    EXPECT_EQ(cleared, 1);
    std::list<std::string> a, b;
    // One registry is empty and the other still holds its container, so their results differ.
    EXPECT_NE(first.getAllDockerIds(a), second.getAllDockerIds(b));
}
