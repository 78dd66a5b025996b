#pragma once
// Every known server parser, created in the registry's filing order.
#include <memory>
#include <vector>

#include "parsers/CSvrParseBase.h"

std::vector<std::unique_ptr<CSvrParseBase>> CreateKnownParsers();
