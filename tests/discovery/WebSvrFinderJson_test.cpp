/*
 * Exercises the JSON conversion between a web-server root record (stWebSvrRootConf plus a set of
 * NFS mounts) and text, through WebSvrFinder's static writer, reader and dump helpers. The writer
 * tests fix the exact member order and escaping, and show that the flag argument, not the record's
 * field, decides FilterNFS. The reader tests list which documents are refused or accepted. They
 * also show that a refusal keeps the fields read before it, that the mount set is only added to,
 * and that very deep nesting is read without failing. A round trip must give back both the same
 * record and byte-identical text.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "discovery/WebSvrFinder.h"

namespace {

// The paths hold a quote, a backslash, a newline and high bytes, so one round trip covers each
// escaping case; strVersion and filterNFS keep their defaults.
stWebSvrRootConf SampleConf()
{
    stWebSvrRootConf conf;
    conf.pid = 4242;
    conf.port = 0;
    conf.strSvrBinPath = "/usr/sbin/nginx";
    conf.strCmdLine = "nginx: master process /usr/sbin/nginx -c /etc/nginx/nginx.conf";
    conf.strSvrType = "NGINX";
    conf.webPaths = {"/var/www/html", "/srv/a \"quoted\" \\ back\nslash", "/srv/\xc3\xa9t\xff"};
    conf.confSets = {"/etc/nginx/nginx.conf", "/etc/nginx/sites-enabled/default"};
    return conf;
}

} // namespace

TEST(WebSvrRootConfJson, EmptyRecordWritesEveryMemberInOrder)
{
    std::string json;
    // A default record with the flag false and no mounts still writes all ten members: zeros,
    // empty strings, empty arrays and false.
    ASSERT_TRUE(WebSvrFinder::WebSvrRootConfToJson(stWebSvrRootConf(), json, false, {}));
    EXPECT_EQ(json,
              "{\"Pid\":0,\"Port\":0,\"SvrBinPath\":\"\",\"CmdLine\":\"\",\"Version\":\"\",\"SvrType\":\"\","
              "\"WebPaths\":[],\"ConfSets\":[],\"FilterNFS\":false,\"NfsMntSets\":[]}");
}

TEST(WebSvrRootConfJson, WriterEscapesControlBytesAndKeepsHighBytes)
{
    stWebSvrRootConf conf;
    conf.pid = 0x100000007ULL; // only the low 32 bits are written
    conf.port = 8080;
    conf.strCmdLine = std::string("a\tb\x01/c\x7f", 7);
    conf.webPaths = {"/w\"x\\y\nz", "/\xe4\xb8\xad"};
    conf.filterNFS = false; // the flag argument wins over the record's field
    std::string json;
    ASSERT_TRUE(WebSvrFinder::WebSvrRootConfToJson(conf, json, true, {"/mnt/nfs"}));
    // The quote, backslash and newline of the first path get backslash escapes, while the high
    // bytes of the second path are copied as they are.
    EXPECT_EQ(json,
              "{\"Pid\":7,\"Port\":8080,\"SvrBinPath\":\"\",\"CmdLine\":\"a\\tb\\u0001/c\x7f\",\"Version\":\"\","
              "\"SvrType\":\"\",\"WebPaths\":[\"/w\\\"x\\\\y\\nz\",\"/\xe4\xb8\xad\"],\"ConfSets\":[],"
              "\"FilterNFS\":true,\"NfsMntSets\":[\"/mnt/nfs\"]}");
    // Every newline in the input was escaped, so the whole document is a single line.
    EXPECT_EQ(json.find('\n'), std::string::npos);
}

TEST(WebSvrRootConfJson, NulBytesInRecordStringsAndArrayElements)
{
    stWebSvrRootConf conf;
    conf.strSvrBinPath = std::string("/bin/x\0y", 8);        // record strings: full length
    conf.webPaths = {std::string("/www\0hidden", 11)};       // array elements: up to the NUL
    std::string json;
    ASSERT_TRUE(WebSvrFinder::WebSvrRootConfToJson(conf, json, false, {}));
    EXPECT_NE(json.find("\"SvrBinPath\":\"/bin/x\\u0000y\""), std::string::npos) << json;
    // The array element is cut at its NUL, so nothing after it is written.
    EXPECT_NE(json.find("\"WebPaths\":[\"/www\"]"), std::string::npos) << json;

    stWebSvrRootConf back;
    std::set<std::string> mounts;
    ASSERT_TRUE(WebSvrFinder::JsonToWebSvrRootConf(json, back, mounts));
    EXPECT_EQ(back.strSvrBinPath, "/bin/x"); // read up to the first NUL
}

TEST(WebSvrRootConfJson, RoundTripGivesTheSameRecordAndText)
{
    stWebSvrRootConf conf = SampleConf();
    // Mounts come from a set, so they are written in sorted order and read back into an equal set.
    const std::set<std::string> mounts = {"/dev/shm", "/mnt/share", "/run"};
    std::string json;
    ASSERT_TRUE(WebSvrFinder::WebSvrRootConfToJson(conf, json, true, mounts));

    stWebSvrRootConf back;
    std::set<std::string> backMounts;
    ASSERT_TRUE(WebSvrFinder::JsonToWebSvrRootConf(json, back, backMounts));
    EXPECT_EQ(back.pid, conf.pid);
    EXPECT_EQ(back.port, conf.port);
    EXPECT_EQ(back.strSvrBinPath, conf.strSvrBinPath);
    EXPECT_EQ(back.strCmdLine, conf.strCmdLine);
    EXPECT_EQ(back.strVersion, conf.strVersion);
    EXPECT_EQ(back.strSvrType, conf.strSvrType);
    EXPECT_EQ(back.webPaths, conf.webPaths);
    EXPECT_EQ(back.confSets, conf.confSets);
    // FilterNFS is true only because the writer was passed true; SampleConf never sets the field.
    EXPECT_TRUE(back.filterNFS);
    EXPECT_EQ(backMounts, mounts);

    std::string again;
    ASSERT_TRUE(WebSvrFinder::WebSvrRootConfToJson(back, again, true, backMounts));
    // Writing the read-back record again must reproduce the first text byte for byte, so the
    // reader loses nothing the writer puts out.
    EXPECT_EQ(again, json);
}

namespace {

// Every member present with a value of the kind the reader expects; the refusal and acceptance
// tables each change one piece of it.
const char* const kValid =
    "{\"Pid\":12,\"Port\":80,\"SvrBinPath\":\"/b\",\"CmdLine\":\"c\",\"Version\":\"v\",\"SvrType\":\"T\","
    "\"WebPaths\":[\"/w\"],\"ConfSets\":[\"/c\"],\"FilterNFS\":true,\"NfsMntSets\":[\"/m\"]}";

// Only the first occurrence is replaced; a pattern not found fails the test and leaves the text
// unchanged, so a mistyped case cannot pass as a refusal by accident.
std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    size_t pos = text.find(from);
    EXPECT_NE(pos, std::string::npos) << from;
    if (pos != std::string::npos) {
        text.replace(pos, from.size(), to);
    }
    return text;
}

} // namespace

TEST(WebSvrRootConfJson, ReaderRefusals)
{
    struct Case {
        const char* name;
        std::string json;
    };
    // Refused: roots that are not objects, wrong member types, Pid or Port that is negative,
    // fractional, in exponent form or (for Pid) above 32 bits, missing required members, syntax
    // outside strict JSON, and any bytes after the root value, including after a NUL.
    const Case cases[] = {
        {"not json", "Get None Web Svr Root Conf"},
        {"empty text", ""},
        {"root array", "[1,2]"},
        {"empty object", "{}"},
        {"pid negative", Replace(kValid, "\"Pid\":12", "\"Pid\":-1")},
        {"pid fraction", Replace(kValid, "\"Pid\":12", "\"Pid\":1.5")},
        {"pid exponent", Replace(kValid, "\"Pid\":12", "\"Pid\":1e2")},
        {"pid string", Replace(kValid, "\"Pid\":12", "\"Pid\":\"12\"")},
        {"pid too large", Replace(kValid, "\"Pid\":12", "\"Pid\":4294967296")},
        {"pid missing", Replace(kValid, "\"Pid\":12,", "")},
        {"port negative", Replace(kValid, "\"Port\":80", "\"Port\":-80")},
        {"cmdline number", Replace(kValid, "\"CmdLine\":\"c\"", "\"CmdLine\":3")},
        {"version missing", Replace(kValid, "\"Version\":\"v\",", "")},
        {"filter missing", Replace(kValid, ",\"FilterNFS\":true", "")},
        {"filter number", Replace(kValid, "\"FilterNFS\":true", "\"FilterNFS\":1")},
        {"webpaths string", Replace(kValid, "\"WebPaths\":[\"/w\"]", "\"WebPaths\":\"/w\"")},
        {"confsets missing", Replace(kValid, ",\"ConfSets\":[\"/c\"]", "")},
        {"confsets number", Replace(kValid, "\"ConfSets\":[\"/c\"]", "\"ConfSets\":[\"/c\",7]")},
        {"trailing comma", Replace(kValid, "[\"/m\"]}", "[\"/m\"],}")},
        {"comment", std::string("/*x*/") + kValid},
        {"second root value", std::string(kValid) + " {}"},
        {"nul then garbage", std::string(kValid) + std::string("\0xx", 3)},
    };
    for (const auto& c : cases) {
        stWebSvrRootConf conf;
        std::set<std::string> mounts;
        EXPECT_FALSE(WebSvrFinder::JsonToWebSvrRootConf(c.json, conf, mounts)) << c.name;
    }
    // The unchanged document is accepted, with blanks around it.
    stWebSvrRootConf conf;
    std::set<std::string> mounts;
    // Whitespace before and after the root value is allowed, unlike a second value.
    EXPECT_TRUE(WebSvrFinder::JsonToWebSvrRootConf(std::string(" \n") + kValid + "\t", conf, mounts));
}

// The answer is read from another process's output: nesting of any depth
// must neither crash the reader nor change what it accepts.
TEST(WebSvrRootConfJson, DeepNestingIsReadWithoutRecursion)
{
    // A million levels, deep enough that a reader recursing once per level would risk the stack.
    const size_t kDepth = 1000000;
    stWebSvrRootConf conf;
    std::set<std::string> mounts;
    // Unclosed brackets with no object: refused.
    EXPECT_FALSE(WebSvrFinder::JsonToWebSvrRootConf(std::string(kDepth, '['), conf, mounts));
    // A Pid whose value opens a million objects and never closes them.
    EXPECT_FALSE(WebSvrFinder::JsonToWebSvrRootConf("{\"Pid\":" + std::string(kDepth, '{'), conf, mounts));
    const std::string nested = std::string(kDepth, '[') + std::string(kDepth, ']');
    EXPECT_FALSE(WebSvrFinder::JsonToWebSvrRootConf(nested, conf, mounts)); // valid, but no object
    // A deep member the reader does not know is skipped like any other.
    std::string json = Replace(kValid, "{\"Pid\"", "{\"Extra\":" + nested + ",\"Pid\"");
    ASSERT_NE(json, kValid);
    EXPECT_TRUE(WebSvrFinder::JsonToWebSvrRootConf(json, conf, mounts));
    EXPECT_EQ(conf.pid, 12u);
}

TEST(WebSvrRootConfJson, RefusalKeepsWhatWasReadBefore)
{
    stWebSvrRootConf conf;
    conf.webPaths = {"/old"};
    std::set<std::string> mounts;
    // Reading stops at the number 5: Pid and FilterNFS were already stored, "/a" and "/b" were
    // added next to the existing "/old", and "/c" is never reached.
    std::string json = Replace(kValid, "\"WebPaths\":[\"/w\"]", "\"WebPaths\":[\"/a\",\"/b\",5,\"/c\"]");
    EXPECT_FALSE(WebSvrFinder::JsonToWebSvrRootConf(json, conf, mounts));
    EXPECT_EQ(conf.pid, 12u);
    EXPECT_TRUE(conf.filterNFS);
    EXPECT_EQ(conf.webPaths, (std::set<std::string>{"/a", "/b", "/old"}));
    // ConfSets comes after WebPaths in kValid, so it was never read.
    EXPECT_TRUE(conf.confSets.empty());
}

TEST(WebSvrRootConfJson, ReaderAcceptances)
{
    struct Case {
        const char* name;
        std::string json;
        uint64_t pid;
        uint16_t port;
        std::set<std::string> mounts;
    };
    // 70000 fits Port only modulo 65536, giving 4464; 4294967295 is the largest Pid accepted;
    // NfsMntSets may be missing or a string, and non-string elements are skipped; of two Pid
    // members the first counts; members may come in any order, with unknown ones skipped.
    const Case cases[] = {
        {"as written", kValid, 12, 80, {"/m", "/pre"}},
        {"port truncated", Replace(kValid, "\"Port\":80", "\"Port\":70000"), 12, 4464, {"/m", "/pre"}},
        {"pid max", Replace(kValid, "\"Pid\":12", "\"Pid\":4294967295"), 4294967295u, 80, {"/m", "/pre"}},
        {"no mounts", Replace(kValid, ",\"NfsMntSets\":[\"/m\"]", ""), 12, 80, {"/pre"}},
        {"mounts string", Replace(kValid, "\"NfsMntSets\":[\"/m\"]", "\"NfsMntSets\":\"/m\""), 12, 80, {"/pre"}},
        {"mounts mixed", Replace(kValid, "\"NfsMntSets\":[\"/m\"]", "\"NfsMntSets\":[1,\"/x\",null,\"/y\"]"), 12, 80,
         {"/pre", "/x", "/y"}},
        {"two pids", Replace(kValid, "\"Pid\":12", "\"Pid\":13,\"Pid\":14"), 13, 80, {"/m", "/pre"}},
        {"member order and extras", "{\"Extra\":[1],\"FilterNFS\":true,\"ConfSets\":[\"/c\"],\"WebPaths\":[\"/w\"],"
                                    "\"SvrType\":\"T\",\"Version\":\"v\",\"CmdLine\":\"c\",\"SvrBinPath\":\"/b\","
                                    "\"Port\":80,\"Pid\":12}",
         12, 80, {"/pre"}},
    };
    for (const auto& c : cases) {
        stWebSvrRootConf conf;
        std::set<std::string> mounts = {"/pre"}; // never cleared by the reader
        ASSERT_TRUE(WebSvrFinder::JsonToWebSvrRootConf(c.json, conf, mounts)) << c.name;
        EXPECT_EQ(conf.pid, c.pid) << c.name;
        EXPECT_EQ(conf.port, c.port) << c.name;
        EXPECT_EQ(conf.strSvrBinPath, "/b") << c.name;
        EXPECT_EQ(conf.strSvrType, "T") << c.name;
        EXPECT_EQ(conf.webPaths, std::set<std::string>{"/w"}) << c.name;
        EXPECT_TRUE(conf.filterNFS) << c.name;
        EXPECT_EQ(mounts, c.mounts) << c.name;
    }
}

TEST(WebSvrRootConfJson, DumpPrintsTheRecord)
{
    testing::internal::CaptureStdout();
    // Success prints a confirmation line and the fields, failure prints one line; both go to
    // stdout and are captured together.
    EXPECT_TRUE(WebSvrFinder::DumpWebSvrRootConfJson(kValid));
    EXPECT_FALSE(WebSvrFinder::DumpWebSvrRootConfJson("Get None Web Svr Root Conf"));
    std::string out = testing::internal::GetCapturedStdout();
    // Each web path and conf file is followed by a comma, and neither FilterNFS nor the mounts are
    // printed.
    EXPECT_EQ(out,
              "Success parse json to stWebSvrRootConf\n"
              "pid: 12 port:80 strSvrBinPath:/b strCmdLine:c strSvrType:T strVersion:v\n"
              " webPath: /w,\n"
              " confSet: /c,\n"
              "failed parse json to stWebSvrRootConf\n");
}
