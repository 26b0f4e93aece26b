#pragma once

#include <gtest/gtest.h>

#include <regex>
#include <string>

// Collects what the library writes on stdout while alive (its error reports go there).
class StdoutCapture {
public:
    StdoutCapture() { testing::internal::CaptureStdout(); }
    ~StdoutCapture() {
        if (!m_taken) testing::internal::GetCapturedStdout();
    }
    std::string take() {
        m_taken = true;
        return testing::internal::GetCapturedStdout();
    }

private:
    bool m_taken = false;
};

inline std::string regexEscape(const std::string& text) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

// True when `out` is exactly one report of the library's form.
inline bool isReport(const std::string& out, const std::string& file, const std::string& function,
                     const std::string& message) {
    const std::regex form("\nError in " + regexEscape(file) + " at line [1-9][0-9]* with function '" +
                          regexEscape(function) + "':\n" + regexEscape(message) + "\n\n");
    return std::regex_match(out, form);
}
