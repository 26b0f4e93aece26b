/*
 * Provides the zeroed sample memory of the patcher signals, and passes parameter changes up the
 * parent chain, each level adding its offset, until a patcher without a parent reports to its
 * engine.
 */
#include "PRT_PatcherBase.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace PRT {

SampleValue* resizeSignal(SampleValue* signal, Index oldSize, Index newSize)
{
    if (signal && newSize <= oldSize)
        return signal;
    // Asking for at least one sample keeps a zero size from reaching realloc, where a null result
    // need not mean failure.
    auto* grown = static_cast<SampleValue*>(std::realloc(signal, std::max<Index>(newSize, 1) * sizeof(SampleValue)));
    if (!grown)
        throw std::bad_alloc();
    const Index kept = signal ? oldSize : 0;
    if (newSize > kept)
        std::memset(grown + kept, 0, (newSize - kept) * sizeof(SampleValue));
    return grown;
}

void freeSignal(SampleValue* signal) { std::free(signal); }

PatcherBase::~PatcherBase()
{
    freeSignal(zeroBuffer);
    freeSignal(dummyBuffer);
}

void PatcherBase::initialize()
{
    muted = 1;
    isInitialized = true;
}

void PatcherBase::sendParameter(ParameterIndex index, bool ignoreValue)
{
    if (PatcherInterface* parent = getPatcher())
        parent->sendParameter(index + parameterOffset, ignoreValue);
    else if (EngineInterface* engine = getEngine())
        engine->notifyParameterValueChanged(index, getParameterValue(index), ignoreValue);
}

} // namespace PRT
