/*
 * Implements the JSON-size accounting: Cost prices a path, Take charges it against the remainder
 * or counts a refusal, and Reset starts over.
 */
#include "CPathBudget.h"

#include "util/CLogMessage.h"

CPathBudget::CPathBudget(uint64_t nLimit, const char* pModule, const char* pWhat)
    : m_nLimit(nLimit), m_pModule(pModule), m_pWhat(pWhat)
{
}

uint64_t CPathBudget::Cost(const std::string& path)
{
    // For example, a\b costs 3 + 1 + 2 + 1 = 7.
    uint64_t nCost = 3; // the quotes and the comma
    for (unsigned char c : path) {
        if (c < 0x20) {
            nCost += 6; // \u00XX (the short forms are no longer)
        } else if (c == '"' || c == '\\') {
            nCost += 2;
        } else {
            nCost += 1;
        }
    }
    return nCost;
}

bool CPathBudget::Take(const std::string& path)
{
    uint64_t nCost = Cost(path);
    // Testing against the remainder cannot overflow, because m_nUsed never exceeds m_nLimit. A
    // refused path takes nothing, so a later shorter path may still fit.
    if (nCost <= m_nLimit - m_nUsed) {
        m_nUsed += nCost;
        return true;
    }
    ++m_nRefused;
    if (!m_bLogged) {
        m_bLogged = true;
        KORVO_LOG(zvk::LOG_WARN, m_pModule, "%s take more than %llu bytes, %s and later ones left out", m_pWhat,
                  static_cast<unsigned long long>(m_nLimit), path.c_str());
    }
    return false;
}

void CPathBudget::Reset()
{
    m_nUsed = 0;
    m_nRefused = 0;
    m_bLogged = false;
}
