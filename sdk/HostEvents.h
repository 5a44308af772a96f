// The one way by which the module sends an event to the host, from any thread.
//
// A thread inside such a send is inside the host, which may hold back the module's other sends until this one
// returns. So what the host calls from there must not wait for another send without bound; IsInsideSend tells it.
#pragma once

#include <cstdint>
#include <string>

#include "OvrInterfaces.h"

namespace Ovr {

void SendToHost(IFramework& framework, const std::string& event, int32_t flag);

// True while the calling thread is inside SendToHost, also when the host has called back in from there.
[[nodiscard]] bool IsInsideSend();

}  // namespace Ovr
