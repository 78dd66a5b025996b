// Feeds arbitrary server.xml text to the Tomcat parser's walk.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "parsers/CTomcatParse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > static_cast<size_t>(CTomcatParse::kMaxServerXmlBytes))
        return 0;
    static CTomcatParse* pParser = [] {
        static CTomcatParse parser;
        parser.ReadCatalinaProps("java -Dcatalina.base=/opt/base -Dcatalina.home=/opt/home");
        return &parser;
    }();
    std::set<std::string> paths;
    // "/" has a conf entry on no sane machine, and relative bases then add
    // nothing; absolute ones and the property references are still walked.
    pParser->ParseServerXmlText("/", std::string(reinterpret_cast<const char*>(data), size), paths);
    return 0;
}
