#include "recording/RecordSetupDialog.h"

#include "recording/RecordController.h"

RecordSetupDialog::RecordSetupDialog (RecordController& c)
    : controller (c)
{
    setWantsKeyboardFocus (true);
}

RecordSetupDialog::~RecordSetupDialog()
{
    controller.armed = false;
    controller.applyMonitoring();
}

bool RecordSetupDialog::handleKey (const juce::KeyPress& key)
{
    if (key == juce::KeyPress::escapeKey && onClose)
        onClose();
    return true;
}

void RecordSetupDialog::visibilityChanged()
{
    controller.armed = isVisible();
    controller.applyMonitoring();
    if (isShowing())
        grabKeyboardFocus();
}

void RecordSetupDialog::paint (juce::Graphics& g) { g.fillAll (juce::Colour (0xcc000000)); }
