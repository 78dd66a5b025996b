#pragma once
// The directive tree: which nginx directives matter in which block. Only
// web roots are of interest, so the tree is small and fixed:
//   (top level)                      block, handler after each child block
//   http / root                      leaf
//   http / server / root, set        leaves
//   http / server / location / root, alias, fastcgi_param   leaves
// Anything not in the tree is read over and ignored; `include` is followed
// everywhere by the dispatcher before the tree is consulted.
#include <map>
#include <string>
#include <vector>

#include "CNginxConfParse.h"

typedef bool (CNginxConfParse::*PfnNginxHandler)(ngx_conf_t* cf, int rc, const std::vector<std::string>& words);

enum ENginxNodeType {
    NginxNodeBlock = 1,      // has children
    NginxNodeLeaf = 2,       // has a handler
    NginxNodeCloseCall = 4,  // handler also runs after each child block closes
};

struct stNginxCmdNode {
    int nType = 0;
    PfnNginxHandler pfnHandler = nullptr;
    std::map<std::string, stNginxCmdNode> mapChildren; // exact names
};

// The process-wide tree, built once on first use (thread-safe).
const stNginxCmdNode& GetNginxCmdTree();
