/*
 * Makes a short-lived JACK client connect and disconnect its own two ports, so that the running
 * server announces a change of connections. nudge() fetches the library's functions first and
 * keeps them once all are found. Each call then opens a client, registers both ports, activates,
 * connects, disconnects and closes; once the client is open, a failed step still ends in the
 * close.
 */
#include "platform/JackNudge.h"

#include <dlfcn.h>

#include <type_traits>

namespace
{
// libjack's types and flags, as its headers give them.
struct jack_client_t;
struct jack_port_t;
constexpr int jackNoStartServer = 0x01;
constexpr unsigned long jackPortIsInput = 0x1, jackPortIsOutput = 0x2;
const char* const jackAudioType = "32 bit float mono audio";

struct JackFunctions
{
    jack_client_t* (*clientOpen) (const char*, int, int*, ...) = nullptr;
    int (*clientClose) (jack_client_t*) = nullptr;
    int (*activate) (jack_client_t*) = nullptr;
    jack_port_t* (*portRegister) (jack_client_t*, const char*, const char*, unsigned long, unsigned long) = nullptr;
    const char* (*portName) (const jack_port_t*) = nullptr;
    int (*connect) (jack_client_t*, const char*, const char*) = nullptr;
    int (*disconnect) (jack_client_t*, const char*, const char*) = nullptr;

    bool load()
    {
        // The handle is never closed, so the pointers taken from it stay valid while the process
        // runs.
        void* handle = dlopen ("libjack.so.0", RTLD_LAZY);
        if (handle == nullptr)
            return false;
        auto get = [handle] (auto& function, const char* name)
        {
            function = reinterpret_cast<std::remove_reference_t<decltype (function)>> (dlsym (handle, name));
            return function != nullptr;
        };
        return get (clientOpen, "jack_client_open") && get (clientClose, "jack_client_close") && get (activate, "jack_activate") && get (portRegister, "jack_port_register") && get (portName, "jack_port_name") && get (connect, "jack_connect") && get (disconnect, "jack_disconnect");
    }
};
} // namespace

struct JackNudge::Library
{
    JackFunctions jack;
};

JackNudge::JackNudge() = default;

JackNudge::~JackNudge() = default;

bool JackNudge::nudge()
{
    if (library == nullptr)
    {
        // Stored only after a full load: after a failure library stays null and the next nudge
        // tries again.
        auto loaded = std::make_unique<Library>();
        if (! loaded->jack.load())
            return false;
        library = std::move (loaded);
    }
    // A client for this nudge only: its ports would show in every list of
    // JACK's devices while it lives.
    const auto& jack = library->jack;
    int status = 0;
    auto* handle = jack.clientOpen ("Tarvellin ports", jackNoStartServer, &status);
    if (handle == nullptr)
        return false;
    auto* output = jack.portRegister (handle, "out", jackAudioType, jackPortIsOutput, 0);
    auto* input = jack.portRegister (handle, "in", jackAudioType, jackPortIsInput, 0);
    // JACK connects only the ports of an active client, so activation comes before connect.
    bool done = output != nullptr && input != nullptr && jack.activate (handle) == 0;
    if (done)
    {
        // connect needs full names, and the server may have altered the client's part to keep it
        // unique.
        const char* out = jack.portName (output);
        const char* in = jack.portName (input);
        done = jack.connect (handle, out, in) == 0 && jack.disconnect (handle, out, in) == 0;
    }
    jack.clientClose (handle);
    return done;
}
