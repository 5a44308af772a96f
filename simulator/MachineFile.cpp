// Reads a machine file. docs/formats.md describes the form.

#include <algorithm>
#include <charconv>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "Machine.h"

namespace sim {
namespace {

using Json = nlohmann::json;

// The most cores a single core set may ask for; the counts of several sets are not added up
// against it.
constexpr uint32_t kMaxProcessors = 4096;

// Takes the whole text or nothing: "0x1F" gives 31, while "12a", "0x", an empty text, a sign and a
// value too large for T all give no value.
template <class T>
std::optional<T> ParseNumber(std::string_view text) {
  const bool isHex = text.starts_with("0x") || text.starts_with("0X");
  if (isHex) text.remove_prefix(2);
  T value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value, isHex ? 16 : 10);
  // The error code catches empty and overflowing texts, the end pointer catches anything left over
  // after the digits.
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

// A value of the file, which knows where it stands so that it can say what is wrong with it.
class Node {
 public:
  // Only the address of the value is kept, so the parsed document must outlive every node made
  // from it. LoadMachineFile holds it until the machine is built.
  Node(const Json& value, std::string where) : m_Value(&value), m_Where(std::move(where)) {}

  // Puts the place in front of the problem, as in "layout.cores[2].count: ...". The root has an
  // empty place and so gets no prefix.
  [[noreturn]] void Reject(const std::string& problem) const {
    throw std::runtime_error((m_Where.empty() ? "" : m_Where + ": ") + problem);
  }

  [[nodiscard]] bool IsNull() const { return m_Value->is_null(); }

  // A JSON number, or a text in decimal or with "0x".
  template <class T = uint32_t>
  [[nodiscard]] T Number(T least = 0, T most = std::numeric_limits<T>::max()) const {
    // Negative numbers and fractions are not unsigned JSON numbers, so they leave `value` empty
    // and are rejected. A JSON number goes through its text form so that T's range is checked:
    // 5000000000 is refused for 32 bits and does not wrap.
    std::optional<T> value;
    if (m_Value->is_string()) value = ParseNumber<T>(Text());
    if (m_Value->is_number_unsigned()) value = ParseNumber<T>(m_Value->dump());
    if (!value || *value < least || *value > most) {
      Reject("expected a whole number from " + std::to_string(least) + " to " + std::to_string(most));
    }
    return *value;
  }

  [[nodiscard]] bool Flag() const {
    if (!m_Value->is_boolean()) Reject("expected true or false");
    return m_Value->get<bool>();
  }

  [[nodiscard]] std::string Text() const {
    if (!m_Value->is_string()) Reject("expected a text");
    return m_Value->get<std::string>();
  }

  template <class T>
  [[nodiscard]] T Choice(const std::map<std::string, T>& choices) const {
    // Text() has already rejected anything that is not a text, so what fails here is an unknown
    // word, and the message lists the known ones.
    if (choices.contains(Text())) return choices.at(Text());
    std::string names;
    for (const auto& choice : choices) names += " \"" + choice.first + '"';
    Reject("expected one of" + names);
  }

  [[nodiscard]] std::vector<Node> Elements() const {
    if (!m_Value->is_array()) Reject("expected an array");
    std::vector<Node> elements;
    for (const Json& element : *m_Value) {
      // The size before the insertion is the index of the new element, so places count from [0].
      elements.emplace_back(element, m_Where + '[' + std::to_string(elements.size()) + ']');
    }
    return elements;
  }

  // The map sorts by name, so callers see members in text order and not in file order. Where two
  // spellings mean one number, the later in that order wins: "31.0" comes after "0x1F.0" and
  // replaces it.
  [[nodiscard]] std::map<std::string, Node> Members() const {
    if (!m_Value->is_object()) Reject("expected an object");
    std::map<std::string, Node> members;
    for (const auto& item : m_Value->items()) members.emplace(item.key(), Member(item.key()));
    return members;
  }

  // A misspelt name would otherwise be a silent zero. A "comment" may stand anywhere.
  void Allow(std::initializer_list<std::string_view> names) const {
    for (const auto& [name, member] : Members()) {
      if (name != "comment" && std::ranges::find(names, name) == names.end()) member.Reject("unknown member");
    }
  }

  // On a value that is not an object, this reports a missing member and Find finds nothing.
  // Calling Allow first gives the clearer message, as it insists on an object.
  [[nodiscard]] Node Member(const std::string& name) const {
    if (!m_Value->contains(name)) Reject('"' + name + "\" is missing");
    return {m_Value->at(name), m_Where.empty() ? name : m_Where + '.' + name};
  }

  // A member that is null still counts as present, so its reader must accept null or reject it.
  [[nodiscard]] std::optional<Node> Find(const std::string& name) const {
    return m_Value->contains(name) ? std::optional(Member(name)) : std::nullopt;
  }

  // Leaves `value` as it is without the member.
  void Read(const std::string& name, uint32_t& value) const {
    if (const auto member = Find(name)) value = member->Number();
  }

 private:
  const Json* m_Value;
  std::string m_Where;
};

// Each key joins leaf and subleaf: "0x1F.0" is leaf 31, subleaf 0. Null is no array and is
// rejected, so unlike an MSR a leaf cannot be listed here without a value.
void ReadCpuid(const Node& table, Registers& registers) {
  for (const auto& [key, value] : table.Members()) {
    const size_t dot = key.find('.');
    // Without a dot this takes the whole key as the leaf; the subleaf then stays empty and the key
    // is rejected.
    const auto leaf = ParseNumber<uint32_t>(key.substr(0, dot));
    const auto subleaf = dot != std::string::npos ? ParseNumber<uint32_t>(key.substr(dot + 1)) : std::nullopt;
    if (!leaf || !subleaf) value.Reject("expected a name like \"0x1F.0\"");
    const std::vector<Node> words = value.Elements();
    if (words.size() != 4) value.Reject("expected EAX, EBX, ECX and EDX");
    registers.cpuid[{*leaf, *subleaf}] = {words[0].Number(), words[1].Number(), words[2].Number(), words[3].Number()};
  }
}

void ReadMsrs(const Node& table, Registers& registers) {
  for (const auto& [key, value] : table.Members()) {
    const auto number = ParseNumber<uint32_t>(key);
    if (!number) value.Reject("expected a name like \"0xCE\"");
    // Null lists the register without a value, which makes reading it fail. Leaving it out would
    // make it read as zero.
    registers.msr[*number] = value.IsNull() ? std::nullopt : std::optional(value.Number<uint64_t>());
  }
}

// Adds to what is already there: an entry of the file replaces the one with the same key, and the
// others stay.
void ReadRegisters(const Node& owner, Registers& registers) {
  if (const auto table = owner.Find("cpuid")) ReadCpuid(*table, registers);
  if (const auto table = owner.Find("msr")) ReadMsrs(*table, registers);
}

// Serves both forms of the file. A member that is left out keeps its value, which is the default
// for a listed processor and the layout's value for a changed one.
void ReadProcessor(const Node& node, Processor& processor) {
  node.Allow({"package", "core", "group", "mhz", "utilization", "cpuid", "msr"});
  node.Read("package", processor.package);
  node.Read("core", processor.core);
  node.Read("group", processor.group);
  node.Read("mhz", processor.mhz);
  node.Read("utilization", processor.utilization);
  ReadRegisters(node, processor.registers);
}

Machine ReadProcessorList(const Node& list) {
  // An empty layout has the firmware of every simulated machine; a recording brings its own registers.
  Machine machine = MakeMachine({});
  machine.registers = {};
  for (const Node& node : list.Elements()) {
    const auto number = static_cast<uint32_t>(machine.processors.size());
    // The group is filled in before the node is read, so the file can override it. By default
    // processor 63 is in group 0 and processor 64 in group 1.
    ReadProcessor(node, machine.processors.emplace_back(Processor{.group = number / sys::kProcessorsPerGroup}));
  }
  return machine;
}

// Only "count" is required; the other members fall back to the defaults of CoreSet.
CoreSet ReadCoreSet(const Node& node) {
  constexpr uint32_t kMaxThreads = 8;
  node.Allow({"count", "threads", "type", "package", "low_power"});
  CoreSet set{.count = node.Member("count").Number<uint32_t>(1, kMaxProcessors)};
  if (const auto threads = node.Find("threads")) set.threads = threads->Number<uint32_t>(1, kMaxThreads);
  if (const auto type = node.Find("type")) {
    // Without a "type" the code stays 0, and a machine whose sets all leave it out is not hybrid.
    set.type = type->Choice<uint32_t>({{"Core", kPerformanceCore}, {"Nimbo", kEfficientCore}});
  }
  if (const auto lowPower = node.Find("low_power")) set.lowPower = lowPower->Flag();
  node.Read("package", set.package);
  return set;
}

// The machine is built before "changes" is read, because the changes name processors by their
// logical number and overwrite what the layout gave them.
Machine ReadLayout(const Node& node) {
  node.Allow({"cores", "signature", "topology", "group_size", "changes"});
  Layout layout;
  for (const Node& set : node.Member("cores").Elements()) layout.cores.push_back(ReadCoreSet(set));
  node.Read("signature", layout.signature);
  if (const auto size = node.Find("group_size")) layout.groupSize = size->Number<uint32_t>(1, sys::kProcessorsPerGroup);
  if (const auto topology = node.Find("topology")) {
    layout.topology = topology->Choice<TopologyLeaf>(
        {{"legacy", TopologyLeaf::Legacy}, {"0xB", TopologyLeaf::ExtendedB}, {"0x1F", TopologyLeaf::Extended1F}});
  }
  Machine machine = MakeMachine(layout);
  if (const auto changes = node.Find("changes")) {
    for (const auto& [key, change] : changes->Members()) {
      const auto number = ParseNumber<uint32_t>(key);
      // The keys must be numbers below the processor count; a change cannot add a processor.
      if (!number || *number >= machine.processors.size()) change.Reject("no such processor");
      ReadProcessor(change, machine.processors[*number]);
    }
  }
  return machine;
}

// Logical numbers run on from group to group, so any other order could not be addressed.
void CheckGroups(const Node& source, const std::vector<Processor>& processors) {
  if (processors.empty()) source.Reject("expected at least one processor");
  uint32_t group = 0;
  uint32_t members = 0;
  for (size_t number = 0; number < processors.size(); ++number) {
    // Moving on needs a member in the current group, so the first processor must be in group 0.
    // Groups 0, 0, 1 pass; 0, 2 and 0, 1, 0 do not.
    if (members != 0 && processors[number].group == group + 1) {
      ++group;
      members = 0;
    }
    // The member is counted only when the group matches, and the count includes this processor.
    if (processors[number].group != group || ++members > sys::kProcessorsPerGroup) {
      source.Reject("processor " + std::to_string(number) + ": groups count up from 0 and hold at most 64 processors");
    }
  }
}

Telemetry ReadTelemetry(const Node& node, const std::filesystem::path& folder) {
  node.Allow({"driver", "install_path", "regions"});
  Telemetry telemetry;
  // The file names one driver, so exactly one of the two flags is set.
  telemetry.currentDriver = node.Member("driver").Choice<bool>({{"current", true}, {"legacy", false}});
  telemetry.legacyDriver = !telemetry.currentDriver;
  const std::string installPath = node.Member("install_path").Text();
  // JSON texts are UTF-8, hence the char8_t string. A relative path starts at the machine file's
  // folder, an absolute one replaces it, and ".." is resolved without looking at the disk.
  telemetry.installPath = (folder / std::u8string(installPath.begin(), installPath.end())).lexically_normal();
  for (const Node& entry : node.Member("regions").Elements()) {
    entry.Allow({"guid", "words"});
    // The reference stays valid while the words are added, as the next region is only appended in
    // the next round.
    Region& region = telemetry.regions.emplace_back(Region{.guid = entry.Member("guid").Number()});
    for (const Node& word : entry.Member("words").Elements()) region.words.push_back(word.Number<uint64_t>());
  }
  return telemetry;
}

Machine ReadMachine(const Node& root, const std::filesystem::path& folder) {
  root.Allow({"cpuid", "msr", "processors", "layout", "telemetry"});
  const auto layout = root.Find("layout");
  if (layout && root.Find("processors")) root.Reject(R"(expected "processors" or "layout", not both)");
  const Node source = layout ? *layout : root.Member("processors");
  Machine machine = layout ? ReadLayout(source) : ReadProcessorList(source);
  // Checked after either form is read, since a listed or changed processor may name its own group.
  CheckGroups(source, machine.processors);
  // Comes after the layout has been built, so that the file's own registers win over the ones the
  // layout produced.
  ReadRegisters(root, machine.registers);
  if (const auto telemetry = root.Find("telemetry")) machine.telemetry = ReadTelemetry(*telemetry, folder);
  return machine;
}

}  // namespace

// The machine copies what it needs out of the document, which ends with this call. Failures to
// open, to parse and to make sense of the file leave by the same handler, which adds the file
// name: "m.json: layout.cores[0].count: expected a whole number from 1 to 4096".
Machine LoadMachineFile(const std::filesystem::path& file) {
  try {
    std::ifstream stream(file);
    if (!stream) throw std::runtime_error("cannot be opened");
    const Json root = Json::parse(stream);
    // The path is made absolute first, so that the folder is not empty for a bare file name.
    return ReadMachine({root, ""}, std::filesystem::absolute(file).parent_path());
  } catch (const std::exception& error) {
    const std::u8string name = file.u8string();
    throw std::runtime_error(std::string(name.begin(), name.end()) + ": " + error.what());
  }
}

}  // namespace sim
