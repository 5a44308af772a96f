/*
 * Simulates the service manager for driver services. A manager handle opens or creates services,
 * and a service handle carries just the service's name, which is looked up in the machine on each
 * use. Creating and deleting keep the service table and the matching registry key in step.
 * Starting and stopping switch the state at once, while queries can play back a queued series of
 * states.
 */
#include "State.h"
#include "SystemServices.h"

namespace sim {
namespace {

// Holds nothing: the type alone tells a manager handle from a service handle.
struct OpenManager {};

struct OpenService {
  std::u16string name;
};

std::u16string ServiceKey(const std::u16string& name) { return uR"(SYSTEM\ControlSet001\Services\)" + name; }

template <class Work>
sys::Error WithService(Call call, sys::Handle handle, Work work) {
  const Entry entry(call);
  return entry.With<OpenService>(handle, [&](const OpenService& open) {
    const auto service = entry->machine.services.find(open.name);
    // The handle is open but its service is gone, which happens when it was deleted through this
    // or another handle.
    if (service == entry->machine.services.end()) return sys::kErrorServiceMarkedForDelete;
    return work(entry->machine, open.name, service->second);
  });
}

}  // namespace
}  // namespace sim

namespace sys {

using sim::Call;
using sim::Entry;
using sim::Machine;

Error OpenServiceManager(Service& manager) {
  return sim::OpenPlain(Call::OpenServiceManager, manager, sim::OpenManager{});
}

Error CloseService(Handle service) {
  const Entry entry(Call::CloseService);
  const auto object = entry->objects.find(service);
  // Looks at the payload directly, because Find would count a stale use on a mere wrong guess. A
  // handle whose close was made to fail has an empty payload and takes the service branch, where
  // Close recognises it as freed.
  const bool isManager = object != entry->objects.end() && object->second.payload.type() == typeid(sim::OpenManager);
  return isManager ? entry.Close<sim::OpenManager>(service) : entry.Close<sim::OpenService>(service);
}

Error OpenDriverService(Handle manager, const std::u16string& name, Service& service) {
  const Entry entry(Call::OpenDriverService);
  return entry.With<sim::OpenManager>(manager, [&](sim::OpenManager) {
    if (!entry->machine.services.contains(name)) return kErrorServiceDoesNotExist;
    service = Service(entry.Open(sim::OpenService{name}));
    return kOk;
  });
}

Error CreateDriverService(Handle manager, const DriverServiceConfig& config, Service& service) {
  const Entry entry(Call::CreateDriverService);
  return entry.With<sim::OpenManager>(manager, [&](sim::OpenManager) {
    // An existing service of that name is left as it was, and its registry key is not rewritten.
    if (!entry->machine.services.emplace(config.name, sim::Service{.imagePath = config.imagePath}).second) {
      return kErrorServiceExists;
    }
    // The values carry their terminators because ReadRegistryBytes returns the stored data as it
    // is.
    entry->machine.registry[sim::ServiceKey(config.name)] = {{u"DisplayName", config.displayName + u'\0'},
                                                             {u"Group", config.loadOrderGroup + u'\0'},
                                                             {u"ImagePath", config.imagePath + u'\0'}};
    service = Service(entry.Open(sim::OpenService{config.name}));
    return kOk;
  });
}

Error QueryDriverService(Handle service, ServiceStatus& status) {
  return sim::WithService(Call::QueryDriverService, service, [&](Machine&, const auto&, sim::Service& found) {
    // Each query takes one queued state, and the last one stays. With Running and Stopped queued,
    // three queries report Running, Stopped and Stopped.
    if (!found.nextStates.empty()) {
      found.state = found.nextStates.front();
      found.nextStates.pop_front();
    }
    status = {found.state, found.waitHintMs};
    return kOk;
  });
}

Error StartDriverService(Handle service) {
  return sim::WithService(Call::StartDriverService, service, [](Machine& machine, const auto&, sim::Service& found) {
    // Any state but Stopped counts as already running, and this is decided before the image file
    // is looked for.
    if (found.state != ServiceState::Stopped) return kErrorServiceAlreadyRunning;
    if (!machine.files.contains(found.imagePath)) return kErrorFileNotFound;
    found.state = ServiceState::Running;
    return kOk;
  });
}

Error StopDriverService(Handle service) {
  return sim::WithService(Call::StopDriverService, service, [](Machine&, const auto&, sim::Service& found) {
    // The exchange stores Stopped and yields the state before it, so stopping a stopped service
    // changes nothing and gives the error.
    return std::exchange(found.state, ServiceState::Stopped) == ServiceState::Stopped ? kErrorServiceNotActive : kOk;
  });
}

Error DeleteDriverService(Handle service) {
  return sim::WithService(Call::DeleteDriverService, service, [](Machine& machine, const auto& name, sim::Service&) {
    // The name belongs to the handle's payload, not to the service table, so it is still valid
    // after the erasures. The handle stays open and must still be closed.
    machine.registry.erase(sim::ServiceKey(name));
    machine.services.erase(name);
    return kOk;
  });
}

}  // namespace sys
