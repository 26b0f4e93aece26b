/*
 * Sends each message either to the installed callback, without a tag, or to standard output behind
 * its level tag.
 */
#include "PRT_Logger.h"

#include <cstdio>
#include <string>

namespace PRT {

LoggerImpl s_console;

const char* LoggerImpl::tagFor(LogLevel level)
{
    switch (level) {
    case LogLevel::Info:
        return "[INFO]";
    case LogLevel::Warning:
        return "[WARNING]";
    case LogLevel::Error:
        return "[ERROR]";
    }
    return "[UNKNOWN]";
}

void LoggerImpl::log(LogLevel level, const char* text)
{
    // Appending a null pointer to a std::string is undefined, so null is logged as empty text.
    if (!text)
        text = "";
    if (m_callback) {
        m_callback(level, text);
        return;
    }
    std::string line = tagFor(level);
    line += '\t';
    line += text;
    line += '\n';
    std::puts(line.c_str());
}

} // namespace PRT
