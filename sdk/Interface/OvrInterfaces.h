// The interfaces between a host and the module. The order of the virtual functions is the binary contract.
//
// Texts are UTF-8. A path names a node of a provider's data document by members and array indices, separated by dots
// ("Core.0.Utilization"); the empty path names the whole document. Failures are thrown: the family of OvrExceptions.h,
// and the JSON library's errors (each a std::exception) for a text that is not the JSON that was expected.
#pragma once

#include <cstdint>
#include <string>

namespace Ovr {

enum class SchemaType : int32_t { NONE = 0, DATA = 1, EVENT = 2, COMMAND = 3, RESULT = 4, INIT = 5 };

// The flag of IFramework::SendEvent: notifications ("NodeException", "NamespaceChanged") and "Sampling" events.
constexpr int32_t kNotificationFlag = 0;
constexpr int32_t kSamplingFlag = 1;

// The results of the functions that fill a caller's buffer. Sizes count the terminating zero.
constexpr uint32_t kBufferFilled = 0;
constexpr uint32_t kBufferMissing = 2;   // the buffer or the size pointer is null
constexpr uint32_t kBufferTooSmall = 3;  // the size now says what is needed

// The host, as one provider sees it. It must take calls from several threads at once, and outlive every send of that
// provider: a sampling event that had begun when its thread was stopped from inside a SendEvent may return after the
// last Release, and after ProviderApiDestroy (see IProvider). It returns when the host's own SendEvent does, which the
// module does not bound; with a host that takes one event at a time and answers each at once, it returned 0.1 ms after
// the last Release. No send begins once a stop has returned.
class IFramework {
 public:
  // A sampling event may be answered with any call on a provider, even its last Release.
  virtual void SendEvent(const std::string& event, int32_t flag) = 0;
  // Throws when the child cannot be created.
  virtual void CreateChildProvider(const std::string& className, const std::string& name,
                                   const std::string& configuration) = 0;
  virtual std::string GetProviderName() = 0;

 protected:
  ~IFramework() = default;
};

// Any thread may call a provider, and several at once.
//
// UnregisterEvent, a repeated RegisterEvent and the last Release stop a generic event's sampling thread and wait for
// the sampling event that is under way, so the caller must hold no lock that its SendEvent or the provider's refresh
// needs. Called from outside the module's SendEvent calls, they return only when the stopped thread can send nothing
// more. Called from inside any SendEvent of the module, a sampling event or a notification, on the host's thread or
// on one of the module's, they wait for the stopped thread's refresh under way, which has no bound of its own (it
// waits for the drivers, whose requests have no time-out), but for its send no longer than 200 ms. So a host that
// serialises its SendEvent calls does not wait there for itself, and may receive one more event from the stopped
// thread after the call has returned.
class IProvider {
 public:
  // Both return the new count. A new provider has none.
  virtual uint32_t AddRef() = 0;
  // The last one stops every sampling thread of the provider; inside SendEvent, see above.
  virtual uint32_t Release() = 0;

  virtual std::string GetProperties() = 0;
  // Refreshes the data first.
  virtual std::string GetData(const std::string& path) = 0;
  // `type` is a SchemaType. Only the empty path has schemas.
  virtual std::string GetSchema(const std::string& path, uint32_t type) = 0;
  virtual std::string GetChildren(const std::string& path) = 0;
  virtual std::string ExecuteCommand(const std::string& path, const std::string& arguments) = 0;

  virtual void SetValue(const std::string& path, const char* value) = 0;
  virtual void SetValue(const std::string& path, const std::string& value) = 0;
  virtual void SetValue(const std::string& path, double value) = 0;
  virtual void SetValue(const std::string& path, int64_t value) = 0;
  virtual void SetValue(const std::string& path, bool value) = 0;

  // `subscriber` and `context` are the host's own and are not read: every event goes to IFramework::SendEvent.
  // Registering an event again replaces its sampling thread; inside SendEvent, see above.
  virtual void RegisterEvent(const std::string& path, void* subscriber, void* context, const std::string& settings) = 0;
  // Inside a SendEvent of the module, one more event of this one may still arrive: see above.
  virtual void UnregisterEvent(const std::string& path) = 0;

  virtual void Shutdown() = 0;

 protected:
  ~IProvider() = default;
};

// The same texts in a caller's buffer. `size` holds the capacity, and afterwards the size of the text.
class IProviderMarshaled : public IProvider {
 public:
  virtual uint32_t GetPropertiesMarshaled(const std::string& path, char* buffer, uint32_t* size) = 0;
  virtual uint32_t GetDataMarshaled(const std::string& path, char* buffer, uint32_t* size) = 0;
  virtual uint32_t GetSchemaMarshaled(const std::string& path, uint32_t type, char* buffer, uint32_t* size) = 0;
  virtual uint32_t GetChildrenMarshaled(const std::string& path, char* buffer, uint32_t* size) = 0;
  virtual uint32_t ExecuteCommandMarshaled(const std::string& path, const std::string& arguments, char* buffer,
                                           uint32_t* size) = 0;

 protected:
  ~IProviderMarshaled() = default;
};

}  // namespace Ovr

// What ProviderApiCreate returns. Any thread may call it, and the providers that it creates may outlive it.
class IProviderApi {
 public:
  virtual ~IProviderApi() = default;

  // `size` holds the capacity, and changes only when that is too small.
  virtual uint32_t GetManifest(char* buffer, uint32_t* size) = 0;
  virtual Ovr::IProvider* CreateProvider(Ovr::IFramework* framework, const std::string& className,
                                         const std::string& configuration) = 0;
};
