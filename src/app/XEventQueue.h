#pragma once

// X events can end up in Xlib's own queue without the program noticing: a
// round trip made by a timer (a tooltip's pointer query, a repaint waiting
// for the server) reads whatever the server sent meanwhile into that queue.
// The framework's message loop looks there only when new data arrives on the
// X connection, so a key press read that way waited, unseen, until the next
// mouse move. This makes every event that enters the queue wake the loop,
// which then hands it on at once; what a key or button changed is painted
// right after, not on the framework's next frame tick.
//
// It also drops a window manager's answer that moves nothing: one that says
// what its last answer said, about a window the framework already has there
// (a refused resize repeats the last answer too, and is kept). The framework
// moves its window to where it already is whenever it makes its paint buffer
// again (after 3 s at rest); a window manager answers that with a synthetic
// ConfigureNotify, which the framework takes for a drag of the title bar and
// closes every open menu. A list opened by the click that ended a pause then
// closed at once, when the answer came after it opened.
//
// And when the connection to the X server breaks, the framework ends the
// program without a word (Xlib exits once its handler returns): this says
// why on standard error and ends it at once, with status 74 (an input or
// output error).
namespace xeventqueue
{
// Message thread, once the framework has opened its X display (the first
// window exists). Does nothing without an X display or when called again.
void keepDrained();
} // namespace xeventqueue
