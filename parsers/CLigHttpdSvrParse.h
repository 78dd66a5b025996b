#pragma once
// lighttpd processes: the main configuration (-f, else conf/lighttpd.conf
// searched upwards from the executable), its includes, var. variables, cwd
// and "+" concatenation, and every server.document-root value (conditionals
// are not evaluated, so roots inside them count too).
#include <map>
#include <string>
#include <vector>

#include "CHttpdSvrParse.h"
#include "util/CDirCom.h"

class CLigHttpdSvrParse : public CHttpdSvrParse {
public:
    bool IsMatchByExeName(const std::string& exeName, uint64_t pid) override;
    bool IsMatchByProcName(const std::string& exeName, CProcInfo*& pProc) override;
    bool ParseRootConf(uint64_t pid, stWebSvrRootConf& conf) override;
    std::string GetSvrTypeName() override;
    int GetSvrTypeId() override;

    std::string FindLighttpdConf(const std::string& exePath, uint64_t pid);
    bool ReadLighttpdConf(const std::string& path, std::set<std::string>& webPaths);
    void OnServerDocumentRoot(const std::string& line, std::set<std::string>& webPaths);
    void OnVarAssign(const std::string& line);
    void OnLighttpdInclude(const std::string& line, const std::string& curFile, std::set<std::string>& webPaths);
    // The files a wildcard include names: components[index..] matched below
    // dirPath, one directory level per component, appended to matches.
    void GlobInclude(const std::string& dirPath, const std::vector<std::string>& components, size_t index,
                     std::vector<std::string>& matches);
    std::string EvalExpr(const std::string& expr);

    // The evaluation itself, on strings only. Works through the terms of a
    // concatenation in a loop, not by recursing per "+", so an expression of
    // any number of terms costs time and memory linear in its length; a value
    // longer than maxLen evaluates to the empty text.
    static std::string EvalExprWith(const std::string& expr, const std::map<std::string, std::string>& vars,
                                    const std::string& cwd, size_t maxLen);

protected:
    std::string strCwd;
    std::string strExePath;
    std::map<std::string, std::string> mapVars;
    // The including file whose directory dirIncludeFrom holds (cache of
    // OnLighttpdInclude).
    std::string strIncludeFrom;
    zvk::CDirCom dirIncludeFrom{"/"};
};
