#include "CLogMessage.h"

#include <cstdarg>
#include <cstdio>

namespace zvk {

namespace {

// Formats into a string of any length; empty on a format error.
std::string FormatV(const char* fmt, va_list ap)
{
    va_list ap2;
    va_copy(ap2, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, ap);
    if (n < 0) {
        va_end(ap2);
        return std::string();
    }
    std::string out(static_cast<size_t>(n) + 1, '\0');
    int m = std::vsnprintf(&out[0], out.size(), fmt, ap2);
    va_end(ap2);
    out.resize(m < 0 ? 0 : static_cast<size_t>(m));
    return out;
}

} // namespace

CLogMessage* CLogMessage::GetInstance()
{
    static CLogMessage s_instance;
    return &s_instance;
}

void CLogMessage::SetSink(Sink sink)
{
    std::lock_guard<std::mutex> lock(m_mtx);
    m_sink = std::move(sink);
}

void CLogMessage::log(int level, const char* module, int line, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    Emit(level, module, line, fmt, ap);
    va_end(ap);
}

void CLogMessage::WriteLogMessage(int level, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    Emit(level, nullptr, 0, fmt, ap);
    va_end(ap);
}

void CLogMessage::Emit(int level, const char* module, int line, const char* fmt, va_list ap)
{
    Sink sink;
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        sink = m_sink;
    }
    if (!sink || fmt == nullptr) {
        return; // nothing is formatted while nobody listens
    }
    std::string text = FormatV(fmt, ap);
    // The sink is called without our lock held, so it may log or swap sinks.
    sink(level, module != nullptr ? std::string(module) : std::string(), line, text);
}

} // namespace zvk
