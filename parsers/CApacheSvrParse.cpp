/*
 * Matches executables whose name starts with "apache" and reports them under the APACHE type;
 * finding and reading the configuration is inherited unchanged from the httpd parser.
 */
#include "CApacheSvrParse.h"

#include "util/CStringUtil.h"

using zvk::CStringUtil;

bool CApacheSvrParse::IsMatchByExeName(const std::string& exeName, uint64_t /*pid*/)
{
    return CStringUtil::stringStartWith(exeName, "apache", true);
}

bool CApacheSvrParse::IsMatchByProcName(const std::string& exeName, CProcInfo*& /*pProc*/)
{
    return CStringUtil::stringStartWith(exeName, "apache", true);
}

std::string CApacheSvrParse::GetSvrTypeName()
{
    return "APACHE";
}

int CApacheSvrParse::GetSvrTypeId()
{
    return SVR_TYPE_APACHE;
}
