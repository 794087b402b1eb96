#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Header only: the programs that tests start use it too.
namespace testing_support
{
// Sets or removes environment variables for one scope and puts back what was
// there before (set or not), so no test leaves its HOME or locale behind for
// the tests after it in the same process.
class ScopedEnvironment
{
public:
    ScopedEnvironment() = default;
    ScopedEnvironment (const char* name, const char* value) { set (name, value); }
    ~ScopedEnvironment()
    {
        for (auto it = saved.rbegin(); it != saved.rend(); ++it)
            if (it->second)
                ::setenv (it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv (it->first.c_str());
    }

    // Sets the variable (nullptr: removes it); the first change of a name
    // remembers what it was.
    void set (const char* name, const char* value)
    {
        remember (name);
        if (value != nullptr)
            ::setenv (name, value, 1);
        else
            ::unsetenv (name);
    }
    void unset (const char* name) { set (name, nullptr); }

    ScopedEnvironment (const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator= (const ScopedEnvironment&) = delete;

private:
    void remember (const char* name)
    {
        for (const auto& entry : saved)
            if (entry.first == name)
                return;
        const char* old = std::getenv (name);
        saved.emplace_back (name, old != nullptr ? std::optional<std::string> (old) : std::nullopt);
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};
} // namespace testing_support
