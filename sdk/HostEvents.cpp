#include "HostEvents.h"

namespace Ovr {

namespace {

// Sends of this thread that have not returned. A host may send from within a send: it may construct a provider there.
thread_local uint32_t t_SendDepth = 0;

class InsideSend {
 public:
  InsideSend() { ++t_SendDepth; }
  ~InsideSend() { --t_SendDepth; }
  InsideSend(const InsideSend&) = delete;
  InsideSend& operator=(const InsideSend&) = delete;
};

}  // namespace

void SendToHost(IFramework& framework, const std::string& event, int32_t flag) {
  const InsideSend inside;
  framework.SendEvent(event, flag);
}

bool IsInsideSend() { return t_SendDepth != 0; }

}  // namespace Ovr
