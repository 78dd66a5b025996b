#include "CMtConfig.h"

#include <memory>
#include <mutex>

#include "util/CLogMessage.h"
#include "util/CToolUtil.h"

namespace {

std::mutex g_mtxCreate; // serialises CreateInstance

// Owns the one instance for the rest of the process.
std::unique_ptr<CMtConfig>& Holder()
{
    static std::unique_ptr<CMtConfig> pHolder;
    return pHolder;
}

} // namespace

bool CMtConfig::CreateInstance()
{
    std::lock_guard<std::mutex> lk(g_mtxCreate);
    if (m_pInstance == nullptr) {
        Holder().reset(new CMtConfig()); // private constructor: no make_unique
        ++m_nRef;
    }
    return m_pInstance != nullptr;
}

CMtConfig::CMtConfig()
{
    m_pInstance = this;
    const std::string strAppDir = zvk::CToolUtil::GetApplicationDirPath();
    strWebPath = strAppDir + "/data/web_path";
    LoadConfig(strAppDir + "/conf/maintenance_config");
}

CMtConfig::~CMtConfig()
{
    if (m_pInstance == this)
        m_pInstance = nullptr;
}

// The file's place is fixed so that keys can be added later; no key is
// read today, so a missing or unreadable file is not an error.
bool CMtConfig::LoadConfig(const std::string& strFile)
{
    KORVO_LOG(zvk::LOG_DEBUG, "MtPriv", "mt config file %s", strFile.c_str());
    return true;
}

std::string CMtConfig::GetWebPath() const
{
    zvk::CMutexLockUtil lk(mtx);
    return strWebPath;
}
