// The error report every check of the castor library writes. A failed check never ends the
// process: the operation reports on the standard output stream and then fails softly (an empty
// result, an unchanged output or a false return, as each operation documents).
#pragma once

#include <string>

namespace castor {

// Writes "\nError in <file> at line <line> with function '<function>':\n<message>\n\n".
void report(const char* file, int line, const char* function, const std::string& message);

// Number of reports written so far on the calling thread; lets a caller that strings several
// operations together notice that one of them failed.
unsigned long reportCount() noexcept;

}  // namespace castor

// `file` names the library source holding the check, e.g. "castor/matrix".
#define CASTOR_REPORT(file, function, message) ::castor::report((file), __LINE__, (function), (message))
