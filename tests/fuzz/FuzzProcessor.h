#pragma once

// The product processor as the fuzz targets drive it: the shipped patch, stereo in, prepared at
// 48 kHz with 512-sample blocks; no log file, no network, no head-tracker socket. One instance
// lives for the whole run (building the patch for every input would leave no time to fuzz), so
// what an input changes is the next input's starting point, as in a long session.

#include "BRMAudioProcessor.h"

#include <string>

namespace prt_fuzz
{
// Created on the first call, on the calling thread, which becomes JUCE's message thread.
BRMAudioProcessor& processor();

// The processor's saved state: the bytes a host stores.
std::string savedState(BRMAudioProcessor& p);

// Runs one host block of a quiet tone through it; stops the run when the output is not finite.
void runBlock(BRMAudioProcessor& p);

// Reports a broken check and stops the run (libFuzzer keeps the input that did it).
[[noreturn]] void fail(const std::string& what);
} // namespace prt_fuzz
