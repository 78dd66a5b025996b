#include "ParserList.h"

#include "parsers/CApacheSvrParse.h"
#include "parsers/CGogsSvrParse.h"
#include "parsers/CHttpdSvrParse.h"
#include "parsers/CJbossParse.h"
#include "parsers/CLigHttpdSvrParse.h"
#include "parsers/CNginxSvrParse.h"
#include "parsers/CTomcatParse.h"
#include "parsers/CYonyouNcParse.h"

std::vector<std::unique_ptr<CSvrParseBase>> CreateKnownParsers()
{
    // Creation order is not the matching order: the registry files each
    // parser under its type id and offers processes in ascending id.
    std::vector<std::unique_ptr<CSvrParseBase>> vecParsers;
    vecParsers.push_back(std::make_unique<CApacheSvrParse>());
    vecParsers.push_back(std::make_unique<CHttpdSvrParse>());
    vecParsers.push_back(std::make_unique<CNginxSvrParse>());
    vecParsers.push_back(std::make_unique<CTomcatParse>());
    vecParsers.push_back(std::make_unique<CLigHttpdSvrParse>());
    vecParsers.push_back(std::make_unique<CJbossParse>());
    vecParsers.push_back(std::make_unique<CGogsSvrParse>());
    vecParsers.push_back(std::make_unique<CYonyouNcParse>());
    return vecParsers;
}
