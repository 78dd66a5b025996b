// Pure parts of the httpd configuration reader and the build-setting scan.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>

#include "parsers/CApacheSvrParse.h"
#include "parsers/CHttpdSvrParse.h"
#include "parsers/HttpdConfReader.h"

using namespace HttpdConfReader;

// Each row pairs a line with the directive and offset ClassifyLine should give. The offset is
// where the argument starts: the keyword's length plus one separating space, so "DocumentRoot /x"
// gives 12 + 1 = 13. The rows show the keyword matches in any case, must be followed by a space (a
// tab gives None), and must be the whole word (AliasMatch and ScriptAlias are not Alias). Comment
// lines and section tags are None.
TEST(HttpdConfReader, ClassifiesDirectivesByPrefix)
{
    struct Case {
        const char* line;
        EDirective want;
        size_t offset;
    } cases[] = {
        {"DocumentRoot /x", EDirective::DocumentRoot, 13},
        {"documentroot /x", EDirective::DocumentRoot, 13},
        {"DocumentRoot\t/x", EDirective::None, 0},
        {"ServerRoot /etc/httpd", EDirective::ServerRoot, 11},
        {"Alias /icons/ /usr/share/icons", EDirective::Alias, 6},
        {"AliasMatch ^/x /y", EDirective::None, 0},
        {"ScriptAlias /cgi-bin/ /y", EDirective::None, 0},
        {"Include conf.d/*.conf", EDirective::Include, 8},
        {"INCLUDEOPTIONAL sites/*.conf", EDirective::IncludeOptional, 16},
        {"Define name value", EDirective::Define, 7},
        {"# DocumentRoot /x", EDirective::None, 0},
        {"<VirtualHost *:80>", EDirective::None, 0},
    };
    for (const Case& c : cases) {
        // Starting from 99 proves ClassifyLine writes 0 itself on None rather than leaving the
        // caller's value.
        size_t off = 99;
        EXPECT_EQ(ClassifyLine(c.line, off), c.want) << c.line;
        EXPECT_EQ(off, c.offset) << c.line;
    }
}

TEST(HttpdConfReader, ParsesDefineLines)
{
    struct Case {
        const char* line;
        bool ok;
        const char* name;
        const char* value;
    } cases[] = {
        {"Define docroot /srv/site", true, "docroot", "/srv/site"},
        {"Define  q   \"/srv/with space\"  ", true, "q", "/srv/with space"},
        {"Define flagonly", false, "", ""},
        {"Define x \"\"", false, "", ""},
    };
    for (const Case& c : cases) {
        std::string name, value;
        EXPECT_EQ(ParseDefine(c.line, name, value), c.ok) << c.line;
        if (c.ok) {
            EXPECT_EQ(name, c.name);
            EXPECT_EQ(value, c.value);
        }
    }
}

TEST(HttpdConfReader, ArgumentTexts)
{
    // The argument helpers drop surrounding quotes and blanks. AliasPathArg returns the second
    // argument, or empty when there is none. IncludeArg turns backslashes into slashes, except
    // that a backslash before a space leaves just the space.
    EXPECT_EQ(DocumentRootArg("DocumentRoot   \"/var/www/html\"  "), "/var/www/html");
    EXPECT_EQ(ServerRootArg("ServerRoot \"/opt/httpd\""), "/opt/httpd");
    EXPECT_EQ(AliasPathArg("Alias /icons/ \"/usr/share/my icons/\""), "/usr/share/my icons/");
    EXPECT_EQ(AliasPathArg("Alias /only-url/"), "");
    EXPECT_EQ(IncludeArg(" \"conf\\extra\\my\\ file.conf\" "), "conf/extra/my file.conf");
}

TEST(HttpdConfReader, ExpandsDefinesInPassesAndOnlyTheFirstEnvVariable)
{
    // The chained names a..e are not named in the text, so only ${root} is replaced.
    std::map<std::string, std::string> defines = {{"a", "${b}/a"}, {"b", "${c}/b"}, {"c", "${d}/c"},
                                                   {"d", "${e}/d"}, {"e", "/e"}, {"root", "/srv/site"}};
    std::string text = "${root}/public";
    ASSERT_TRUE(ExpandDefines(text, defines, 4, 1 << 20));
    EXPECT_EQ(text, "/srv/site/public");
    // One pass goes through the names once in order, so a chain that refers
    // to ever earlier names is resolved one level per pass, four at most.
    text = "${g}";
    // Traced with a pass limit of 4. Names are visited in map order a..g, so each pass only
    // reaches g's target: "${g}" becomes "${f}/g", then "${e}/f/g", then "${d}/e/f/g", then
    // "${c}/d/e/f/g". The call still returns true with the reference left unresolved.
    ASSERT_TRUE(ExpandDefines(text, {{"a", "/a"}, {"b", "${a}/b"}, {"c", "${b}/c"}, {"d", "${c}/d"},
                                     {"e", "${d}/e"}, {"f", "${e}/f"}, {"g", "${f}/g"}},
                              4, 1 << 20));
    EXPECT_EQ(text, "${c}/d/e/f/g");

    std::map<std::string, std::string> env = {{"HOME", "/home/u"}, {"ZZ", "/z"}};
    text = "${ZZ}/${HOME}/www/${HOME}";
    // Only HOME is replaced, at every place it occurs; ZZ is in the map too but stays. HOME comes
    // first in the map's order, although it comes later in the text.
    ASSERT_TRUE(ExpandFirstEnv(text, env, 1 << 20));
    EXPECT_EQ(text, "${ZZ}//home/u/www//home/u");
}

TEST(HttpdConfReader, SelfReferringDefinitionCannotGrowPastTheLimit)
{
    std::string big;
    for (int i = 0; i < 1000; ++i) {
        big += "${x}";
    }
    std::string text = "${x}";
    // The value is 1000 copies of "${x}", 4000 bytes. One pass gives 4000 bytes and the next would
    // give 4,000,000, above the 1 MiB limit. So the call fails, and the text left behind is still
    // within the limit.
    EXPECT_FALSE(ExpandDefines(text, {{"x", big}}, 4, 1 << 20));
    EXPECT_EQ(text.size() <= (1u << 20), true);
    std::string ok = "${x}";
    // The limit includes its own value: "abc" is exactly 3 bytes and is accepted.
    EXPECT_TRUE(ReplaceAllBounded(ok, "${x}", "abc", 3));
    EXPECT_EQ(ok, "abc");
    std::string tooLong = "${x}${x}";
    // Two replacements would give 6 bytes, more than 5, so the call fails and leaves the text as
    // it was.
    EXPECT_FALSE(ReplaceAllBounded(tooLong, "${x}", "abc", 5));
    EXPECT_EQ(tooLong, "${x}${x}");
}

TEST(HttpdConfReader, ReadsEveryNulTerminatedBuildDefine)
{
    // As in a real executable: strings back to back, NULs between, no line end.
    const char raw[] = "\x7f" "ELF\0\0 -D APR_HAS_MMAP\0 -D HTTPD_ROOT=\"/etc/apache2\"\0pconf\0"
                       " -D SERVER_CONFIG_FILE=\"apache2.conf\"\0\0-D";
    // Building from a length keeps the embedded NULs. Dropping the literal's own terminator leaves
    // the final "-D" with no NUL after it, so it does not count. That leaves three definitions;
    // "pconf" holds no "-D" and is skipped.
    std::string bytes(raw, sizeof(raw) - 1);
    std::vector<std::string> defs = ParseBuildDefines(bytes);
    ASSERT_EQ(defs.size(), 3u);
    std::string value;
    // The value comes back without its quotes.
    ASSERT_TRUE(CHttpdSvrParse::FindBuildDefine(defs, "HTTPD_ROOT", value));
    EXPECT_EQ(value, "/etc/apache2");
    ASSERT_TRUE(CHttpdSvrParse::FindBuildDefine(defs, "SERVER_CONFIG_FILE", value));
    EXPECT_EQ(value, "apache2.conf");
    EXPECT_FALSE(CHttpdSvrParse::FindBuildDefine(defs, "NOPE", value));

    // A "-D" whose NUL is further than 4096 bytes away is not a definition,
    // but the scan goes on after it.
    std::string far = "-D FAR=" + std::string(5000, 'x') + std::string("\0-D NEAR=1\0", 11);
    // Only NEAR is found: the 5000 x's put FAR's NUL too far away.
    defs = ParseBuildDefines(far);
    ASSERT_EQ(defs.size(), 1u);
    EXPECT_EQ(defs[0], "-D NEAR=1");
}

TEST(HttpdConfReader, FindsBothSettingsInTheDebianApacheBinary)
{
    if (access("/usr/sbin/apache2", R_OK) != 0) {
        GTEST_SKIP() << "no /usr/sbin/apache2";
    }
    // This reads a real Debian binary, so the test runs only where that package is installed.
    std::vector<std::string> defs = CHttpdSvrParse::ReadBuildDefines("/usr/sbin/apache2");
    std::string value;
    ASSERT_TRUE(CHttpdSvrParse::FindBuildDefine(defs, "HTTPD_ROOT", value));
    EXPECT_EQ(value, "/etc/apache2");
    ASSERT_TRUE(CHttpdSvrParse::FindBuildDefine(defs, "SERVER_CONFIG_FILE", value));
    EXPECT_EQ(value, "apache2.conf");
}

TEST(HttpdConfReader, ExecutablesOfTenMebibytesAreNotScanned)
{
    char tmpl[] = "/tmp/korvo-exe-XXXXXX";
    int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    close(fd);
    const char raw[] = "-D HTTPD_ROOT=\"/x\"";
    // sizeof takes in the terminating NUL, which the scan needs to end the definition.
    const std::string def(raw, sizeof(raw)); // with its NUL
    // The file is one byte under 10 MiB, then exactly 10 MiB. Only the smaller one is scanned.
    for (size_t size : {size_t(10485759), size_t(10485760)}) {
        std::string data(size - def.size(), 'a');
        data += def;
        std::ofstream(tmpl, std::ios::binary | std::ios::trunc) << data;
        EXPECT_EQ(CHttpdSvrParse::ReadBuildDefines(tmpl).size(), size < 10485760 ? 1u : 0u) << size;
    }
    unlink(tmpl);
}

TEST(HttpdConfReader, SplitsIncludePatterns)
{
    // A relative pattern starts from the given server root. Its wildcard-bearing path is split
    // into components that are matched one at a time.
    stIncludeStart s = SplitIncludePattern("conf.d/*.conf", "/etc/httpd");
    EXPECT_EQ(s.strStartDir, "/etc/httpd");
    EXPECT_EQ(s.vecComponents, (std::vector<std::string>{"conf.d", "*.conf"}));
    // The first component of an absolute pattern may hold a wildcard too.
    s = SplitIncludePattern("/e*/apache2/sites-enabled/*.conf", "/etc/httpd");
    EXPECT_EQ(s.strStartDir, "/");
    EXPECT_EQ(s.vecComponents, (std::vector<std::string>{"e*", "apache2", "sites-enabled", "*.conf"}));
    s = SplitIncludePattern("conf/extra.conf", "/opt/httpd");
    // With no wildcard, the joined path is the start itself and there is nothing left to match.
    EXPECT_EQ(s.strStartDir, "/opt/httpd/conf/extra.conf");
    EXPECT_TRUE(s.vecComponents.empty());
    s = SplitIncludePattern("/etc/x.conf", "/opt/httpd");
    EXPECT_EQ(s.strStartDir, "/etc/x.conf");
}

TEST(HttpdConfReader, MatchesByName)
{
    CHttpdSvrParse httpd;
    CApacheSvrParse apache;
    CProcInfo* none = nullptr;
    struct Case {
        const char* name;
        bool httpdWants;
        bool apacheWants;
    } cases[] = {
        {"httpd", true, false},      {"httpd.worker", true, false}, {"HTTPD2", true, false},
        {"apache2", false, true},    {"apachectl", false, true},    {"lighttpd", false, false},
    };
    for (const Case& c : cases) {
        // httpd matches names in any case and with suffixes (httpd.worker, HTTPD2). apache also
        // takes apachectl, and neither takes lighttpd.
        EXPECT_EQ(httpd.IsMatchByExeName(c.name, 1), c.httpdWants) << c.name;
        EXPECT_EQ(apache.IsMatchByExeName(c.name, 1), c.apacheWants) << c.name;
    }
    // Matching by process name is case-sensitive: "HTTPD" is not taken.
    EXPECT_FALSE(httpd.IsMatchByProcName("HTTPD", none)); // the record's name is lower-cased by the driver
    EXPECT_TRUE(apache.IsMatchByProcName("apache2", none));
    EXPECT_EQ(httpd.GetSvrTypeName(), "HTTPD");
    EXPECT_EQ(httpd.GetSvrTypeId(), 2);
    EXPECT_EQ(apache.GetSvrTypeName(), "APACHE");
    EXPECT_EQ(apache.GetSvrTypeId(), 1);
}
