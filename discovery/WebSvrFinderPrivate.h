#pragma once
// The parser registry: owns one parser per server family, filed by its type
// id. A process is offered to the parsers in ascending id (std::map order),
// and the first that accepts it claims it; that order is the priority when
// two families would both accept a process (APACHE before HTTPD, JBOSS
// before TOMCAT, TOMCAT before YONYOU). A deleted executable is never claimed.
// Filled once by the constructor, emptied by the destructor; one thread at a
// time, no lock.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "parsers/CSvrParseBase.h"

class CProcInfo;

class WebSvrFinderPrivate {
public:
    // Creates and files every known parser.
    WebSvrFinderPrivate();
    // bRegisterKnown=false gives an empty registry for the caller to fill.
    explicit WebSvrFinderPrivate(bool bRegisterKnown);
    ~WebSvrFinderPrivate();
    WebSvrFinderPrivate(const WebSvrFinderPrivate&) = delete;
    WebSvrFinderPrivate& operator=(const WebSvrFinderPrivate&) = delete;

    // Files the parser under GetSvrTypeId(); the registry owns it from now on.
    // Each id is filed once: a second parser with a taken id is destroyed.
    void RegisterParser(std::unique_ptr<CSvrParseBase> pParser);

    // Both outputs are optional. Matches on the lower-cased file name of
    // /proc/<pid>/exe; " (deleted)" executables are skipped with a log line.
    bool FindParserByPid(uint64_t pid, int* pTypeId = nullptr, CSvrParseBase** ppParser = nullptr);
    // Matches on the record's lower-cased strExeName (no deleted test here).
    bool FindParserByProc(CProcInfo*& pProc, CSvrParseBase** ppParser = nullptr);
    void ClearAllParsedCache();
    CSvrParseBase* GetParserByType(int nTypeId);
    size_t ParserCount() const { return m_mapParsers.size(); }

private:
    std::map<int, std::unique_ptr<CSvrParseBase>> m_mapParsers; // type id -> parser, iterated in id order
};
