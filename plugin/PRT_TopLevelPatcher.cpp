/*
 * Allocates a fresh top-level patch per call and hands the caller ownership.
 */
#include "PRT_JuceAudioProcessor.h"
#include "PRT_TopPatcher.h"

namespace PRT
{
UniquePtr<PatcherInterface> createTopLevelPatcher()
{
    return UniquePtr<PatcherInterface>(new toppatcher<EXTERNALENGINE>());
}
} // namespace PRT
