#pragma once

// Process-wide console logger of the runtime and its modules.

namespace PRT {

enum class LogLevel : int {
    Info = 0,
    Warning = 1,
    Error = 2,
};

using LoggerOutputCallback = void (*)(LogLevel level, const char* text);

class Logger {
public:
    virtual ~Logger() = default;
    virtual void log(LogLevel level, const char* text) = 0;
    virtual void setLoggerOutputCallback(LoggerOutputCallback callback) = 0;
};

class LoggerImpl : public Logger {
public:
    constexpr LoggerImpl() = default;

    // With a callback the text goes there only; without one it is printed as
    // "<tag>\t<text>\n" through puts, so an empty line follows every message.
    void log(LogLevel level, const char* text) override;
    void setLoggerOutputCallback(LoggerOutputCallback callback) override { m_callback = callback; }

    static const char* tagFor(LogLevel level);

private:
    LoggerOutputCallback m_callback = nullptr;
};

extern LoggerImpl s_console;

} // namespace PRT
