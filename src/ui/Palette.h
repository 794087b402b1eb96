#pragma once

#include <juce_graphics/juce_graphics.h>

// Every colour of the interface under the name of its role. Views and the
// look take their colours from here, never as literals, so one colour is
// changed in one place. Values are ARGB; `colour` turns one into a
// juce::Colour and `withAlpha` swaps the alpha byte exactly (no rounding).
namespace palette
{
constexpr juce::uint32 withAlpha (juce::uint32 argb, juce::uint8 alpha) noexcept
{
    return ((juce::uint32) alpha << 24) | (argb & 0x00ffffffu);
}

inline juce::Colour colour (juce::uint32 argb) noexcept { return juce::Colour (argb); }

// Surfaces, darkest to lightest.
constexpr juce::uint32 well = 0xff0b0c0e;         // empty meter bars, slider tracks, text fields
constexpr juce::uint32 page = 0xff101113;         // window and page background
constexpr juce::uint32 laneOdd = 0xff121416;      // timeline body of an odd lane
constexpr juce::uint32 control = 0xff141619;      // button face, ruler band, even lane body
constexpr juce::uint32 panel = 0xff16181b;        // bars, toolbars, dialogs, track strips
constexpr juce::uint32 busPanel = 0xff181b1e;     // bus and return strips
constexpr juce::uint32 divider = 0xff191c20;      // panel divider at rest
constexpr juce::uint32 pieceBody = 0xff1b1e22;    // a piece on the timeline
constexpr juce::uint32 raised = 0xff1b1d21;       // selected strip or header, menus, boxes
constexpr juce::uint32 laneLine = 0xff1d2024;     // line under each timeline lane
constexpr juce::uint32 separator = 0xff22252a;    // lines between bars and rows
constexpr juce::uint32 knobDisc = 0xff23262b;     // inner disc of a knob, default fill
constexpr juce::uint32 outline = 0xff2a2e34;      // outlines, knob track ring
constexpr juce::uint32 knobDiscEdge = 0xff30343a; // outline of a knob's inner disc
constexpr juce::uint32 faderCap = 0xff33373e;
constexpr juce::uint32 dividerHot = 0xff343c43;   // panel divider under the pointer
constexpr juce::uint32 outlineHover = 0xff3a3f46; // outlines under the pointer, scroll bar thumb

// Text, brightest first.
constexpr juce::uint32 text = 0xffeceef1;       // main text, pointer and thumb of sliders
constexpr juce::uint32 textSoft = 0xffd5d9de;   // button text, fader thumb line, values
constexpr juce::uint32 meterValue = 0xffd3d3d3; // gain-reduction value
constexpr juce::uint32 textMuted = 0xffbcc1c7;  // intros, headings, secondary lines
constexpr juce::uint32 busName = 0xffb8c4c0;    // a bus's name
constexpr juce::uint32 caption = 0xffa9aeb5;    // knob captions
constexpr juce::uint32 textDim = 0xff9ba1a9;    // labels, hints, arrows
constexpr juce::uint32 toggleOff = 0xff858b94;  // text of a switch that is off
constexpr juce::uint32 grey = 0xff808080;       // meter captions and scales
constexpr juce::uint32 waveform = 0xff7d848d;   // a waveform of an unselected lane
constexpr juce::uint32 tooltipText = 0xff15171a;
constexpr juce::uint32 onAccent = 0xff0b1411; // text and icons drawn on the accent

// The accent and its states.
constexpr juce::uint32 accent = 0xff5fd4b0;
constexpr juce::uint32 accentHover = 0xff6dd7b7;
constexpr juce::uint32 accentPressed = 0xff52b899;
constexpr juce::uint32 accentOutline = withAlpha (accent, 0x8c); // outline of a selected panel
// Outline of a floating box.
constexpr juce::uint32 floatingOutline = withAlpha (accent, 0x73);

// Destructive actions on a light card (the Edit page's floating bars).
constexpr juce::uint32 dangerOnLight = 0xffb3261e;

// Signal states: meters, warnings, the record button.
constexpr juce::uint32 warning = 0xfff2c94c; // -12 to 0 dB, cautions
constexpr juce::uint32 danger = 0xffff6b5e;  // above 0 dB, errors, record
constexpr juce::uint32 dangerHover = 0xffff7870;
constexpr juce::uint32 dangerPressed = 0xffdd5d51;
constexpr juce::uint32 clipOn = 0xffff3b30;
constexpr juce::uint32 clipOff = 0xff3a2a2a;
constexpr juce::uint32 heldOver = 0xffff4b3a; // a held peak above 0 dB
constexpr juce::uint32 white = 0xffffffff;
constexpr juce::uint32 black = 0xff000000;

// Lanes of the timeline take these in turn, by their position.
constexpr juce::uint32 laneColours[8] = { 0xff4fb3a6, 0xff6f9fe8, 0xffb58cf2, 0xfff2845c,
                                          0xff5ccf7a, 0xffe6c229, 0xffe87fa8, 0xff5cc8e8 };

// Automation lines on the timeline: the selected track's and the others'
// (the accent and the waveform grey, brightened).
constexpr juce::uint32 lineSelected = 0xff83ddc2;
constexpr juce::uint32 lineOther = 0xff9ba0a7;

// The shared effects' switches: the delay's blue, the reverb's violet.
constexpr juce::uint32 delayOn = 0xff3d9ac2;
constexpr juce::uint32 reverbOn = 0xff8c6fd6;

// Recording: the input clip light at rest and the blinking record dot's dark half.
constexpr juce::uint32 clipLightDim = withAlpha (danger, 0x2e);
constexpr juce::uint32 recordDotDim = withAlpha (danger, 0x4d);

// Shades laid over the page.
constexpr juce::uint32 transparent = 0x00000000;
constexpr juce::uint32 dialogShade = 0xcc000000;
constexpr juce::uint32 pageShade = 0x8c000000;           // behind a page hosted over the main window
constexpr juce::uint32 floatingShadow = 0x8c000000;      // drop shadow under a floating box
constexpr juce::uint32 grip = withAlpha (textDim, 0xcc); // dots of a drag grip
// Under the Edit page's floating bars; behind the genre preset dialog.
constexpr juce::uint32 pieceBarShadow = withAlpha (black, 89);
constexpr juce::uint32 presetDialogShade = withAlpha (black, 140);
// The grip line of the divider above the effects panel, at rest and under the pointer.
constexpr juce::uint32 dividerGrip = withAlpha (white, 71);
constexpr juce::uint32 dividerGripHot = withAlpha (white, 153);

// Effects panel: the strip below the pages, its track editor, chain list and
// equaliser curve.
constexpr juce::uint32 effectsBackground = page;
constexpr juce::uint32 effectsCard = panel;
constexpr juce::uint32 effectsCardOutline = separator;
constexpr juce::uint32 effectsHint = textDim;
constexpr juce::uint32 editorDivider = separator; // between the chain list and the section
constexpr juce::uint32 sectionDescription = textMuted;
constexpr juce::uint32 busNotice = textDim;
// The status texts of noise reduction and pitch correction, by state.
constexpr juce::uint32 statusOff = textDim;
constexpr juce::uint32 statusWorking = accent;
constexpr juce::uint32 statusDone = textSoft;
constexpr juce::uint32 statusFailed = danger;
// The effects' switches when on.
constexpr juce::uint32 noiseReductionOn = 0xff8fb8de;
constexpr juce::uint32 pitchCorrectionOn = 0xffc58ce6;
constexpr juce::uint32 noiseGateOn = 0xff7a9e3a;
constexpr juce::uint32 equaliserOn = accent;
constexpr juce::uint32 deEsserOn = 0xffc2a23d;
constexpr juce::uint32 compressorOn = 0xff6ea8f0;
constexpr juce::uint32 saturationOn = 0xffc9573f;
// The chain list.
constexpr juce::uint32 chainTitle = text;
constexpr juce::uint32 chainHeading = textDim; // "Signal order" and its chevron
constexpr juce::uint32 chainSelectedRow = knobDisc;
constexpr juce::uint32 chainSelectedBar = accent;
constexpr juce::uint32 chainHoverRow = withAlpha (text, 0x0a);
constexpr juce::uint32 chainRingLit = accent;
constexpr juce::uint32 chainRingDim = outlineHover;
constexpr juce::uint32 chainNumberLit = text;
constexpr juce::uint32 chainNumberDim = textDim;
constexpr juce::uint32 chainOnText = accent;
constexpr juce::uint32 chainOffText = textDim;
constexpr juce::uint32 chainPinPinned = accent;
constexpr juce::uint32 chainPinHover = textDim;
constexpr juce::uint32 chainNameSelected = text;
constexpr juce::uint32 chainNameLit = textSoft;
constexpr juce::uint32 chainNameDim = textDim;
constexpr juce::uint32 chainDetailLit = textMuted;
constexpr juce::uint32 chainDetailDim = 0xff6f757d;
// The equaliser curve.
constexpr juce::uint32 curveBackground = 0xff0e0f11;
constexpr juce::uint32 spectrumFill = withAlpha (white, 26);
constexpr juce::uint32 spectrumLine = withAlpha (white, 71);
constexpr juce::uint32 curveGridStrong = withAlpha (white, 41); // 100 Hz, 1 kHz, 10 kHz
constexpr juce::uint32 curveGridWeak = withAlpha (white, 18);
constexpr juce::uint32 curveZeroLine = withAlpha (white, 76);
constexpr juce::uint32 curveLabel = withAlpha (white, 115);
constexpr juce::uint32 curveOn = accent;
constexpr juce::uint32 curveOff = grey; // the equaliser switched off
constexpr juce::uint32 curveFillOn = withAlpha (accent, 0x29);
constexpr juce::uint32 curveFillOff = withAlpha (grey, 0x29);
constexpr juce::uint32 curveDynamicLine = text;
constexpr juce::uint32 curveDotOutline = withAlpha (black, 153);
constexpr juce::uint32 curveDynamicRing = text;
constexpr juce::uint8 curveDotOffAlpha = 115; // dots of a switched-off equaliser
// The five bands (high-pass, low shelf, low mid, high mid, high shelf): their
// dots, and their switches (each colour's red, green and blue x 0.7407407).
constexpr juce::uint32 eqBandColours[5] = { 0xffb58cf2, 0xfff2845c, 0xffe6c229, 0xff5ccf7a, 0xff5cb8f2 };
constexpr juce::uint32 eqBandToggleColours[5] = { 0xff8667b3, 0xffb36144, 0xffaa8f1e, 0xff44995a, 0xff4488b3 };
constexpr juce::uint32 eqDynamicToggle = 0xffc96e4c;
// The pinned panel at the editor's right edge.
constexpr juce::uint32 pinnedCard = raised;
constexpr juce::uint32 pinnedCardOutline = 0xff262a30;
constexpr juce::uint32 pinnedCaption = textMuted;
constexpr juce::uint32 pinnedStatus = accent;
constexpr juce::uint32 pinnedMeterWell = well;
constexpr juce::uint32 pinnedMeterFill = accent;
constexpr juce::uint32 pinnedMeterScale = chainDetailDim;

// The stage: where each track sits in the mix, as circles on a card.
constexpr juce::uint32 stageBackground = page;
// The card's gradient, from the middle of its bottom edge to the middle of its top edge.
constexpr juce::uint32 stageCardCentre = pieceBody;
constexpr juce::uint32 stageCardEdge = 0xff131517;
constexpr juce::uint32 stageCardOutline = separator;
constexpr juce::uint32 stageLegend = textMuted;
// The status pill while playing and while stopped; its fill is its colour at 0.12.
constexpr juce::uint32 stageLive = accent;
constexpr juce::uint32 stageStopped = textDim;
constexpr juce::uint8 stagePillAlpha = 31;
// "Left", "Middle", "Right", "High", "Mid", "Deep", the heights' descriptions,
// "No tracks yet..." and the hint line.
constexpr juce::uint32 stageAxisTitle = textSoft;
constexpr juce::uint32 stageAxisDescription = textDim;
constexpr juce::uint32 stageEmpty = textDim;
constexpr juce::uint32 stageHint = textMuted;
// Circles: the base colour (its alpha set by the drawing); the outline of a
// muted one (also its reading icon); the outline of two that share a spot and
// the ring 5 px outside them.
constexpr juce::uint32 stageCircleSelected = accent;
constexpr juce::uint32 stageCircle = 0xffc9cdd3;
constexpr juce::uint32 stageMuted = 0xff4a5058;
constexpr juce::uint32 stageAdvice = warning;
constexpr juce::uint32 stageAdviceRing = withAlpha (warning, 89);
constexpr juce::uint32 stageName = textSoft;
constexpr juce::uint32 stageNameSelected = text;
constexpr juce::uint32 stageNameMuted = textDim;
// The side panel's cards.
constexpr juce::uint32 stageCard = panel;
constexpr juce::uint32 stageCardOutlinePlain = separator;
constexpr juce::uint32 stageSelectedCardOutline = floatingOutline;
constexpr juce::uint32 stageHeading = textMuted;
constexpr juce::uint32 stageSelectedName = text;
constexpr juce::uint32 stageRowLabel = textMuted;
constexpr juce::uint32 stageRowValue = text;
constexpr juce::uint32 stagePrompt = textDim;
constexpr juce::uint32 stageAdviceCard = withAlpha (warning, 15);
constexpr juce::uint32 stageAdviceCardOutline = withAlpha (warning, 102);
constexpr juce::uint32 stageAdviceTitle = warning;
constexpr juce::uint32 stageAdviceText = textSoft;
constexpr juce::uint32 stageReadingText = textSoft;
constexpr juce::uint32 stageReadingIcon = textSoft;
constexpr juce::uint32 stageEqButtonText = warning;
constexpr juce::uint32 stageEqButton = 0xff1c1b14;
} // namespace palette
