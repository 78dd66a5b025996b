#pragma once
// Configuration of the maintenance report, a process-wide singleton reached
// through CSingleton<CMtConfig>::m_pInstance.
#include <string>

#include "util/CMutexUtil.h"
#include "util/CSingleton.h"

class CMtConfig : public CSingleton<CMtConfig> {
public:
    // Creates the instance when absent and counts the reference; answers
    // whether an instance exists afterwards.
    static bool CreateInstance();

    ~CMtConfig() override;
    CMtConfig(const CMtConfig&) = delete;
    CMtConfig& operator=(const CMtConfig&) = delete;

    std::string GetWebPath() const; // <application dir>/data/web_path

private:
    CMtConfig(); // stores this into m_pInstance, locates and loads the file
    bool LoadConfig(const std::string& strFile);

    mutable zvk::CMutexUtil mtx; // guards strWebPath
    std::string strWebPath;
};
