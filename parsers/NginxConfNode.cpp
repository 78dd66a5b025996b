// Directive dispatch and the handlers that collect web roots.
#include "NginxConfNode.h"

#include "util/CDirCom.h"
#include "util/CFileInfo.h"
#include "util/CLogMessage.h"
#include "util/CStringUtil.h"

namespace {

// Module tag passed to the warning and info logs of the set handler below.
const char* const kModule = "NginxConfNode";

stNginxCmdNode Leaf(PfnNginxHandler pfn)
{
    stNginxCmdNode node;
    node.nType = NginxNodeLeaf;
    node.pfnHandler = pfn;
    return node;
}

// Children are copied into their parent's map by value, so each level is filled completely before
// it is assigned upward: location first, then server, then http, then the top level; adding a
// child to location after copying it into server would not reach the tree.
stNginxCmdNode BuildTree()
{
    stNginxCmdNode location;
    location.nType = NginxNodeBlock;
    location.mapChildren["root"] = Leaf(&CNginxConfParse::On_Http_Server_Location_Root_Node);
    location.mapChildren["alias"] = Leaf(&CNginxConfParse::On_Http_Server_Location_Alias_Node);
    location.mapChildren["fastcgi_param"] = Leaf(&CNginxConfParse::On_Http_Server_Location_fastcgi_param_Node);

    stNginxCmdNode server;
    server.nType = NginxNodeBlock;
    server.mapChildren["root"] = Leaf(&CNginxConfParse::On_Http_Server_Root_Node);
    server.mapChildren["set"] = Leaf(&CNginxConfParse::On_Http_Server_Set_Node);
    server.mapChildren["location"] = location;

    stNginxCmdNode http;
    http.nType = NginxNodeBlock;
    http.mapChildren["root"] = Leaf(&CNginxConfParse::On_Http_Root_Node);
    http.mapChildren["server"] = server;

    stNginxCmdNode root;
    root.nType = NginxNodeBlock | NginxNodeCloseCall;
    root.pfnHandler = &CNginxConfParse::On_Http_Close_Node;
    root.mapChildren["http"] = http;
    return root;
}

} // namespace

const stNginxCmdNode& GetNginxCmdTree()
{
    // A function-local static is built once, and the returned reference stays valid for the
    // process. HandleStatement keeps pointers into it in cf->pNode, which works because the tree
    // never changes after it is built.
    static const stNginxCmdNode tree = BuildTree();
    return tree;
}

// `node` below is the directive context in force when the statement was read.
bool CNginxConfParse::HandleStatement(ngx_conf_t* cf, int rc, const std::vector<std::string>& words)
{
    // A null node means the reader is inside a block the tree does not know, so everything except
    // include is ignored there.
    const stNginxCmdNode* node = cf->pNode;

    // include is followed in every block, also in ignored ones.
    if (words.size() == 2 && zvk::CStringUtil::stringEqual(words[0], "include", false)) {
        return HandleInclude(cf, words);
    }
    if (words.empty()) {
        return false;
    }

    if (rc == TokBlockStart) {
        if (node == nullptr) {
            ParseFile(cf, std::string()); // read over an ignored block
        } else if (node->nType == NginxNodeLeaf) {
            // The block's contents count as statements of this block.
            (this->*node->pfnHandler)(cf, rc, words);
        } else if (node->nType & NginxNodeBlock) {
            // An unknown block name leaves pNode null for its contents. For example, "events {" at
            // the top level reads over its body, while "server {" inside http dispatches against
            // the server node.
            auto it = node->mapChildren.find(words[0]);
            cf->pNode = it == node->mapChildren.end() ? nullptr : &it->second;
            ParseFile(cf, std::string());
            // Restoring the outer node lets the statements after the closing brace dispatch
            // against this block again.
            cf->pNode = node;
            // Only the top level has this flag. Its handler runs after every child block, known or
            // not, so the "html" default can be added after "events {}" before http is read.
            if (node->nType & NginxNodeCloseCall) {
                (this->*node->pfnHandler)(cf, rc, words);
            }
        }
        return true;
    }

    if (rc == TokStatementEnd && node != nullptr) {
        if (node->nType == NginxNodeLeaf) {
            (this->*node->pfnHandler)(cf, rc, words);
        } else if (node->nType == NginxNodeBlock) {
            auto it = node->mapChildren.find(words[0]);
            if (it == node->mapChildren.end()) {
                return true;
            }
            const stNginxCmdNode* child = &it->second;
            if (child->nType == NginxNodeLeaf) {
                (this->*child->pfnHandler)(cf, rc, words);
            } else if (child->nType == NginxNodeBlock) {
                // "server;" reads on as a server block up to the next "}".
                cf->pNode = child;
                ParseFile(cf, std::string());
                cf->pNode = node;
            }
        }
        // The top level (block with close handler) ignores plain statements.
    }
    return true;
}

bool CNginxConfParse::On_Http_Root_Node(ngx_conf_t*, int, const std::vector<std::string>& words)
{
    if (words.size() >= 2) {
        AddWebRoot(words[1]);
    }
    return true;
}

bool CNginxConfParse::On_Http_Server_Location_Root_Node(ngx_conf_t*, int, const std::vector<std::string>& words)
{
    if (words.size() >= 2) {
        AddWebRoot(words[1]);
    }
    return true;
}

bool CNginxConfParse::On_Http_Server_Location_Alias_Node(ngx_conf_t*, int, const std::vector<std::string>& words)
{
    if (words.size() >= 2) {
        AddWebRoot(words[1]);
    }
    return true;
}

bool CNginxConfParse::On_Http_Server_Root_Node(ngx_conf_t* cf, int, const std::vector<std::string>& words)
{
    if (words.size() < 2) {
        return true;
    }
    // Only a root that is exactly a variable set earlier in this file is
    // replaced; variables inside longer words are not expanded.
    std::string path = words[1];
    if (cf->pConfFile != nullptr) {
        auto it = cf->pConfFile->mapVars.find(path);
        if (it != cf->pConfFile->mapVars.end()) {
            path = it->second;
        }
    }
    AddWebRoot(path);
    return true;
}

bool CNginxConfParse::On_Http_Server_Set_Node(ngx_conf_t* cf, int, const std::vector<std::string>& words)
{
    // "set $x a;" arrives as three words: set, $x and a.
    if (words.size() != 3) {
        KORVO_LOG(zvk::LOG_WARN, kModule, "Invalid size on nginx set:%d", static_cast<int>(words.size()));
        return false;
    }
    const std::string& name = words[1];
    const std::string& value = words[2];
    if (name.empty() || name[0] != '$') {
        KORVO_LOG(zvk::LOG_WARN, kModule, "Invalid nginx key:%s", name.c_str());
        return false;
    }
    if (cf->pConfFile == nullptr) {
        return false;
    }
    std::map<std::string, std::string>& vars = cf->pConfFile->mapVars;
    auto it = vars.find(name);
    if (it == vars.end()) {
        // The cap only stops new names; a name already set may still change its value.
        if (vars.size() >= kMaxVarsPerFile) {
            // Memory per file stays bounded whatever the file holds.
            KORVO_LOG(zvk::LOG_WARN, kModule, "nginx conf %s sets more than %zu variables, %s ignored",
                      cf->pConfFile->strName.c_str(), kMaxVarsPerFile, name.c_str());
            return false;
        }
        vars.emplace(name, value);
    } else if (it->second != value) {
        KORVO_LOG(zvk::LOG_INFO, kModule, "nginx key:%s,value %s ==> %s", name.c_str(), it->second.c_str(),
                  value.c_str());
        it->second = value;
    }
    return true;
}

bool CNginxConfParse::On_Http_Server_Location_fastcgi_param_Node(ngx_conf_t*, int, const std::vector<std::string>&)
{
    return true; // accepted and ignored
}

bool CNginxConfParse::On_Http_Close_Node(ngx_conf_t*, int, const std::vector<std::string>&)
{
    // nginx's own default root, when nothing was configured so far.
    if (setWebPaths.empty()) {
        // "html" is relative, so AddWebRoot resolves it against the prefix and its ancestors.
        // Nothing is recorded when none of those paths exists.
        AddWebRoot("html");
    }
    return true;
}

void CNginxConfParse::AddWebRoot(const std::string& path)
{
    // The prefix first, then each of its ancestors up to "/".
    zvk::CDirCom dir(strPrefix);
    // The first base where TryWebRootAt succeeds ends the search. With the prefix /usr/local/nginx
    // and "html", the candidates are /usr/local/nginx/html, then /usr/local/html, and so on
    // upward.
    do {
        if (TryWebRootAt(dir.absolutePath(), path)) {
            return;
        }
    } while (dir.cdUp());
}

bool CNginxConfParse::TryWebRootAt(const std::string& base, const std::string& path)
{
    std::string candidate;
    if (zvk::CFileInfo(path).isRelative()) {
        candidate = JoinPath(base, path);
    } else {
        // An absolute path does not depend on the base, so every pass of the AddWebRoot loop
        // repeats the same check.
        candidate = path;
        if (path.find('$') == std::string::npos) {
            // An absolute path without "$" is recorded without checking that it exists, and the
            // search stops at the first base.
            RecordWebPath(path); // taken as written
            return true;
        }
    }
    if (candidate.empty()) {
        return false;
    }
    if (candidate.find('$') != std::string::npos) {
        // A variable in the last component: its directory is the root.
        candidate = zvk::CDirCom(zvk::CFileInfo(candidate).GetParentDir()).absolutePath();
    }
    if (zvk::CFileInfo(candidate).exists()) {
        RecordWebPath(candidate);
        return true;
    }
    return false;
}

void CNginxConfParse::RecordWebPath(const std::string& path)
{
    // The duplicate check comes first, so a path already recorded does not use budget. A path the
    // budget refuses is dropped, yet TryWebRootAt still reports success, so no further base is
    // tried.
    if (setWebPaths.count(path) == 0 && m_budgetWebPaths.Take(path)) {
        setWebPaths.insert(path);
    }
}
