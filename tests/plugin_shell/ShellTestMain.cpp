#include "JuceTestEnvironment.h"

// The test thread is the message thread; posted updates are run with handleUpdateNowIfNeeded.
