#pragma once

#include "ui/TarvellinLook.h"
#include "ui/Translation.h"

#include <gtest/gtest.h>

namespace uitest
{
// Installs a look (the application's, or one made from it) as the default
// for one test and puts the language back to English afterwards.
template <typename Look>
class LookFixtureWith : public ::testing::Test
{
protected:
    void SetUp() override { juce::LookAndFeel::setDefaultLookAndFeel (&look); }

    void TearDown() override
    {
        translation::setLanguage (translation::english);
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    Look look;
};

using LookFixture = LookFixtureWith<TarvellinLook>;

// Counts the change messages a broadcaster delivers.
struct ChangeCounter : juce::ChangeListener
{
    explicit ChangeCounter (juce::ChangeBroadcaster& b)
        : broadcaster (b)
    {
        broadcaster.addChangeListener (this);
    }
    ~ChangeCounter() override { broadcaster.removeChangeListener (this); }
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }

    juce::ChangeBroadcaster& broadcaster;
    int count = 0;
};

// Counts the writes of one property on one node.
struct WriteCounter : juce::ValueTree::Listener
{
    WriteCounter (juce::ValueTree n, juce::Identifier p)
        : node (n)
        , property (p)
    {
        node.addListener (this);
    }
    ~WriteCounter() override { node.removeListener (this); }
    void valueTreePropertyChanged (juce::ValueTree& t, const juce::Identifier& p) override
    {
        if (t == node && p == property)
            ++writes;
    }
    juce::ValueTree node;
    juce::Identifier property;
    int writes = 0;
};

// The steps in an undo history: undone all the way, counted, redone.
inline int countUndoSteps (juce::UndoManager& undo)
{
    int steps = 0;
    while (undo.canUndo())
    {
        undo.undo();
        ++steps;
    }
    for (int i = 0; i < steps; ++i)
        undo.redo();
    return steps;
}

inline juce::String utf8 (const char* text)
{
    return juce::String::fromUTF8 (text);
}
} // namespace uitest
