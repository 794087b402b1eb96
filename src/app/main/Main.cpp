#include "app/TarvellinApplication.h"

START_JUCE_APPLICATION (TarvellinApplication)
