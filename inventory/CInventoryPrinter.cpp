/*
 * Turns inventory entries into output text, either as one JSON document per entry or as a
 * column-aligned table for the whole list. ToJsonLine takes the discovery record's own JSON and,
 * only for container servers, parses it again to add "InitPid". ToTable sizes the web-root column
 * from the longest path, then writes one block per entry with one line per web root or
 * configuration file, and ends with a count line.
 */
#include "CInventoryPrinter.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <set>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "discovery/WebSvrFinder.h"

std::string CInventoryPrinter::ToJsonLine(const stInventoryEntry& entry)
{
    std::string strJson;
    if (!WebSvrFinder::WebSvrRootConfToJson(entry.conf, strJson, entry.conf.filterNFS, {})) {
        return std::string();
    }
    // Host entries (InitPid 0) keep the discovery JSON exactly as written, with no reparse.
    if (entry.nInitPid == 0) {
        return strJson;
    }
    rapidjson::Document doc;
    doc.Parse(strJson.data(), strJson.size());
    if (doc.HasParseError() || !doc.IsObject()) {
        return std::string();
    }
    doc.AddMember("InitPid", rapidjson::Value(entry.nInitPid), doc.GetAllocator());
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    if (!doc.Accept(writer)) {
        return std::string();
    }
    return std::string(buffer.GetString(), buffer.GetSize());
}

namespace {

// Control bytes would break the table's lines: shown as '?'.
std::string Printable(const std::string& strText)
{
    std::string strOut = strText;
    for (char& c : strOut) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            c = '?';
        }
    }
    return strOut;
}

// Always leaves at least one space after the text: Pad("PID", 9) gives "PID" plus six spaces,
// while a 12-character text gets a single space and pushes the later columns right.
std::string Pad(const std::string& strText, size_t nWidth)
{
    return strText.size() >= nWidth ? strText + " " : strText + std::string(nWidth - strText.size(), ' ');
}

} // namespace

std::string CInventoryPrinter::ToTable(const std::vector<stInventoryEntry>& vecEntries)
{
    // Web-root width is the longest path plus 2, at least 8 and at most 72; a 30-character longest
    // root gives 32.
    const size_t kPidW = 9, kInitW = 9, kTypeW = 10;
    size_t nWebW = 8;
    for (const auto& e : vecEntries) {
        for (const auto& p : e.conf.webPaths) {
            nWebW = std::max(nWebW, p.size() + 2);
        }
    }
    nWebW = std::min<size_t>(nWebW, 72);

    std::string strOut = Pad("PID", kPidW) + Pad("INIT PID", kInitW) + Pad("TYPE", kTypeW) + Pad("WEB ROOT", nWebW) +
                         "CONFIGURATION\n";
    for (const auto& e : vecEntries) {
        // Copied into vectors so the i-th root and the i-th file can be indexed side by side.
        const std::vector<std::string> vecWeb(e.conf.webPaths.begin(), e.conf.webPaths.end());
        const std::vector<std::string> vecConf(e.conf.confSets.begin(), e.conf.confSets.end());
        // An entry with 2 roots and 3 files takes 3 lines; one with neither still takes 1 line,
        // showing "-" in both columns.
        const size_t nLines = std::max<size_t>(1, std::max(vecWeb.size(), vecConf.size()));
        for (size_t i = 0; i < nLines; ++i) {
            std::string strLine;
            if (i == 0) {
                strLine = Pad(std::to_string(e.conf.pid), kPidW) +
                          Pad(e.nInitPid ? std::to_string(e.nInitPid) : "-", kInitW) + Pad(Printable(e.conf.strSvrType), kTypeW);
            } else {
                strLine = std::string(kPidW + kInitW + kTypeW, ' ');
            }
            strLine += Pad(i < vecWeb.size() ? Printable(vecWeb[i]) : (i == 0 ? "-" : ""), nWebW);
            strLine += i < vecConf.size() ? Printable(vecConf[i]) : (i == 0 ? "-" : "");
            // Padding after the last filled column is trimmed, so no line ends in spaces.
            while (!strLine.empty() && strLine.back() == ' ') {
                strLine.pop_back();
            }
            strOut += strLine + "\n";
        }
    }
    char summary[64];
    // Says "1 web server" but "0 web servers" or "3 web servers".
    std::snprintf(summary, sizeof(summary), "%zu web server%s\n", vecEntries.size(), vecEntries.size() == 1 ? "" : "s");
    strOut += summary;
    return strOut;
}
