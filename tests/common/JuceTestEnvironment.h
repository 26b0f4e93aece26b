#pragma once

// Makes the test thread JUCE's message thread for the whole run of a test executable: include
// this header in any one of its files (the registration happens once per executable).

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <memory>

namespace prt_test {

class JuceEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { juce.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
};

inline ::testing::Environment* const juceEnvironment = ::testing::AddGlobalTestEnvironment(new JuceEnvironment);

} // namespace prt_test
