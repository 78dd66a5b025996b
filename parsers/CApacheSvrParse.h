#pragma once
// httpd installed under the name apache... (Debian's apache2): the same
// reading as CHttpdSvrParse, reported as "APACHE".
#include "CHttpdSvrParse.h"

class CApacheSvrParse : public CHttpdSvrParse {
public:
    bool IsMatchByExeName(const std::string& exeName, uint64_t pid) override;
    bool IsMatchByProcName(const std::string& exeName, CProcInfo*& pProc) override;
    std::string GetSvrTypeName() override;
    int GetSvrTypeId() override;
};
