#include "recording/RecordingStrip.h"

RecordingStrip::RecordingStrip (RecordController& c)
    : controller (c)
{
    setInterceptsMouseClicks (false, true);
}

RecordingStrip::~RecordingStrip() = default;
