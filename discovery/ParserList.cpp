#include "ParserList.h"

std::vector<std::unique_ptr<CSvrParseBase>> CreateKnownParsers()
{
    std::vector<std::unique_ptr<CSvrParseBase>> vecParsers;
    return vecParsers;
}
