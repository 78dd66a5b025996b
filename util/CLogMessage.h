#pragma once
// The logging service. The finder never initialises it, so by default
// nothing is written anywhere (its diagnostics are its stdout lines). The
// agent, or a test, installs a sink to receive the formatted messages.
#include <cstdarg>
#include <functional>
#include <mutex>
#include <string>

namespace zvk {

enum LogLevel { LOG_ERROR = 2, LOG_WARN = 3, LOG_INFO = 4, LOG_DEBUG = 5 };

class CLogMessage {
public:
    using Sink = std::function<void(int level, const std::string& module, int line, const std::string& text)>;

    static CLogMessage* GetInstance();

    // printf-style; formatted only when a sink is installed.
    void log(int level, const char* module, int line, const char* fmt, ...) __attribute__((format(printf, 5, 6)));
    // A plain message without module or line.
    void WriteLogMessage(int level, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

    // Installs (or, with an empty function, removes) the sink.
    void SetSink(Sink sink);

private:
    CLogMessage() = default;
    void Emit(int level, const char* module, int line, const char* fmt, va_list ap);
    std::mutex m_mtx; // guards m_sink
    Sink m_sink;
};

} // namespace zvk

#define KORVO_LOG(level, module, ...) ::zvk::CLogMessage::GetInstance()->log((level), (module), __LINE__, __VA_ARGS__)
