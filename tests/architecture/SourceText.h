#pragma once

#include <string>

// Plain reading of source text for the scans of the architecture tests.
namespace sourcetext
{
// The text without comments and string literals, lines kept, so a sentence
// like "the engine. It..." in a comment is no use of the engine.
inline std::string codeOnly (const std::string& text)
{
    std::string out;
    out.reserve (text.size());
    enum class State
    {
        code,
        line,
        block,
        string,
        character
    } state = State::code;
    for (size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        switch (state)
        {
            case State::code:
                if (c == '/' && next == '/')
                    state = State::line;
                else if (c == '/' && next == '*')
                    state = State::block, ++i;
                else if (c == '"')
                    state = State::string, out += c;
                else if (c == '\'')
                    state = State::character, out += c;
                else
                    out += c;
                break;
            case State::line:
                if (c == '\n')
                    state = State::code, out += c;
                break;
            case State::block:
                if (c == '*' && next == '/')
                    state = State::code, ++i;
                else if (c == '\n')
                    out += c;
                break;
            case State::string:
            case State::character:
                if (c == '\\')
                    ++i;
                else if (c == (state == State::string ? '"' : '\''))
                    state = State::code, out += c;
                else if (c == '\n')
                    out += c;
                break;
        }
    }
    return out;
}

} // namespace sourcetext
