/*
 * Prints error messages to standard output and counts them per thread, so a caller can detect
 * failures in its own calls by comparing counts.
 */
#include "castor/report.hpp"

#include <iostream>

namespace castor {

namespace {
thread_local unsigned long reports = 0;
}

void report(const char* file, int line, const char* function, const std::string& message) {
    ++reports;
    std::cout << std::endl;
    std::cout << "Error in " << file << " at line " << line << " with function '" << function << "':\n"
              << message << "\n\n"
              << std::flush;
}

unsigned long reportCount() noexcept { return reports; }

}  // namespace castor
