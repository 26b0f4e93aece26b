#pragma once

// Process-wide warning latches of the runtime's value types.
//
// The generated patch, the runtime and the plug-in processor are separate code bodies; each
// reports a list warning at most once in the life of the process, independently of the others.
// A code body selects its latch by compiling with PRT_CODE_BODY set to one of the values below
// (the runtime is the default). The latch is a template instance per body, so the inline code
// that reads lists picks the latch of the body it was compiled into.

#include <cstdio>

#define PRT_CODE_BODY_RUNTIME 0
#define PRT_CODE_BODY_PATCH 1
#define PRT_CODE_BODY_PROCESSOR 2

#ifndef PRT_CODE_BODY
#define PRT_CODE_BODY PRT_CODE_BODY_RUNTIME
#endif

namespace PRT {

template <int Body>
struct PlatformOf {
    // Plain byte, never cleared: two threads that hit the first warning together may both print.
    static inline bool s_ErrorReportingInfo = false;

    // Prints text as one line on standard output the first time any warning of this body occurs.
    static void errorReport(const char* text)
    {
        if (!s_ErrorReportingInfo) {
            s_ErrorReportingInfo = true;
            std::puts(text);
        }
    }
};

using Platform = PlatformOf<PRT_CODE_BODY>;

} // namespace PRT
